// Key U: the user's shell in the same terminal; then the monitor comes back.
#pragma once

void shell_key();
