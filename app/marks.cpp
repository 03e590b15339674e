#include "app/marks.h"

#include "console/console.h"
#include "serial/port.h"

namespace {

// By state: nothing to say, the link down.
constexpr const char* mark_texts[] = {"       ", "NO LINK"};
static_assert(sizeof "NO LINK" - 1 == marks_width);

int shown_state;                           // what was last drawn

int state_now() { return port_link_up(port_index) ? 0 : 1; }

}  // namespace

bool marks_changed() { return state_now() != shown_state; }

bool marks_shown() { return shown_state != 0; }

void show_marks(int row, int col) {
    shown_state = state_now();
    set_text_position(row, col);
    out_text(mark_texts[shown_state]);
}
