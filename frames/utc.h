// The English day and month abbreviations of the UI frame stamp, as the C
// locale's asctime writes them: days in tm_wday order, months in tm_mon order.
#pragma once

inline constexpr char day_names[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr char month_names[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
