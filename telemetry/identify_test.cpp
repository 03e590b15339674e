// Satellite identification: which name decides, when the calibration is read,
// and the name on the screen.
#include "telemetry/sat.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "frames/ax25.h"
#include "telemetry/cal.h"
#include "telemetry/test_util.h"

namespace {

// Runs each test in a fresh directory holding one calibration file per
// satellite; entry 0 of each names its file.
class Identify : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_dir_, sizeof old_dir_), nullptr);
        char tmpl[] = "/tmp/satmon-identify-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        for (const char* name : sat_names) write_file(name, std::string("00    ") + name + ":\n");
        sat_reset();
    }
    void TearDown() override {
        for (const char* name : sat_names) unlink(name);
        EXPECT_EQ(chdir(old_dir_), 0);
        rmdir(dir_.c_str());
    }

    static void write_file(const char* name, const std::string& text) {
        FILE* f = fopen(name, "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }

    // Identifies one decoded line.
    static sat_result heard(const char* line) {
        snprintf(line_buf, sizeof line_buf, "%s", line);
        return identify_satellite();
    }

    char old_dir_[4096];
    std::string dir_;
};

struct identify_case {
    const char* name;
    const char* before;                    // a line heard first (its change flag then cleared), or null
    const char* line;
    satellite sat;                         // cur_sat afterwards, and the file in the table
    sat_result result;                     // sat_changed is set exactly when changed
};

TEST_F(Identify, WhichNameDecides) {
    const identify_case cases[] = {
        {"nothing heard yet, no name", nullptr, "N0CALL-0>CQ    -0 hello\n", sat_none, sat_result::unchanged},
        {"PACSAT found before DOVE, whatever the order", nullptr,
         "DOVE-1>TLM   -0 PACSAT\n", sat_pacsat, sat_result::changed},
        {"DOVE current, DOVE found before WEBER", "DOVE-1>TLM   -0\n",
         "WEBER-1>DOVE  -0\n", sat_dove, sat_result::unchanged},
        {"DOVE current, PACSAT switches", "DOVE-1>TLM   -0\n", "DOVE-1>TLM   -0 PACSAT\n", sat_pacsat,
         sat_result::changed},
        {"lower case not recognised", nullptr, "pacsat-1>TLM   -0 dove weber lusat\n", sat_none,
         sat_result::unchanged},
        {"inside a longer word", nullptr, "XLUSATX-1>TLM   -0\n", sat_lusat, sat_result::changed},
        {"only in the information text", "PACSAT-1>TLM   -0\n",
         "N0CALL-0>CQ    -0 Fri Mar 08 14:05:09 1991\nhello WEBER\n", sat_weber,
         sat_result::changed},
        {"no name leaves the current one", "DOVE-1>TLM   -0\n", "N0CALL-0>CQ    -0\n", sat_dove,
         sat_result::unchanged},
    };
    for (const identify_case& tc : cases) {
        SCOPED_TRACE(tc.name);
        sat_reset();
        if (tc.before) {
            ASSERT_EQ(heard(tc.before), sat_result::changed);
            sat_changed = 0;
        }
        EXPECT_EQ(heard(tc.line), tc.result);
        EXPECT_EQ(cur_sat, tc.sat);
        EXPECT_EQ(sat_changed, tc.result == sat_result::changed ? 1 : 0);
        if (tc.sat == sat_none) {
            EXPECT_EQ(cal_table[0].valid, 0);
        } else {
            EXPECT_EQ(cal_table[0].valid, 1);
            EXPECT_STREQ(cal_table[0].name, sat_names[tc.sat]);
        }
    }
}

TEST_F(Identify, FileReadOnlyWhenTheSatelliteChanges) {
    write_file("PACSAT", "00    FIRST\n01    SECOND\n02    THIRD\n");
    ASSERT_EQ(heard("PACSAT-1>TLM   -0\n"), sat_result::changed);
    ASSERT_STREQ(cal_table[2].name, "THIRD\n");

    // The same satellite again: the changed file is not read.
    write_file("PACSAT", "00    CHANGED\n");
    EXPECT_EQ(heard("PACSAT-1>TLM   -0\n"), sat_result::unchanged);
    EXPECT_STREQ(cal_table[0].name, "FIRST\n");
    EXPECT_EQ(cal_table[2].valid, 1);

    // Another satellite replaces the whole table; coming back reads the file again.
    EXPECT_EQ(heard("DOVE-1>TLM   -0\n"), sat_result::changed);
    EXPECT_STREQ(cal_table[0].name, "DOVE");
    EXPECT_EQ(cal_table[1].valid, 0);
    EXPECT_EQ(heard("PACSAT-1>TLM   -0\n"), sat_result::changed);
    EXPECT_STREQ(cal_table[0].name, "CHANGED\n");
    EXPECT_EQ(cal_table[2].valid, 0);
}

// The satellite becomes current though its table cannot be loaded: the
// caller ends the program, so the old table is never shown under the new name.
TEST_F(Identify, MissingFileIsReported) {
    ASSERT_EQ(heard("PACSAT-1>TLM   -0\n"), sat_result::changed);
    sat_changed = 0;
    ASSERT_EQ(unlink("WEBER"), 0);
    EXPECT_EQ(heard("WEBER-1>TLM   -0\n"), sat_result::no_cal_file);
    EXPECT_EQ(cur_sat, sat_weber);
    EXPECT_EQ(sat_changed, 1);
    EXPECT_EQ(errno, ENOENT);
    // No value of the satellite heard before shows under the new name.
    EXPECT_EQ(cal_table[0].valid, 0);
    EXPECT_STREQ(cal_table[0].name, "");
}

// The files come from the directory set, the working directory otherwise.
TEST_F(Identify, CalibrationDirectory) {
    ASSERT_EQ(mkdir("cal", 0755), 0);
    write_file("cal/DOVE", "00    other DOVE:\n");
    sat_set_cal_dir("cal");
    EXPECT_STREQ(sat_cal_dir(), "cal");
    EXPECT_EQ(heard("DOVE-1>TLM   -0\n"), sat_result::changed);
    EXPECT_STREQ(cal_table[0].name, "other DOVE");
    EXPECT_EQ(heard("LUSAT-1>TLM   -0\n"), sat_result::no_cal_file);
    sat_set_cal_dir(nullptr);
    EXPECT_STREQ(sat_cal_dir(), ".");
    EXPECT_EQ(heard("DOVE-1>TLM   -0\n"), sat_result::changed);
    EXPECT_STREQ(cal_table[0].name, "DOVE");
    unlink("cal/DOVE");
    rmdir("cal");
}

// The name over the blanks of a longer one, and blanks alone while there is none.
TEST(ShowSatName, ReplacesTheLongerName) {
    struct name_case {
        satellite sat;
        const char* want;                  // columns 70 to 77 of row 1; the cursor after the name
    };
    const name_case cases[] = {
        {sat_pacsat, "PACSAT ."}, {sat_dove, "DOVE   ."}, {sat_none, "       ."},
    };
    screen_reset();
    screen_text want = screen_fill('.');
    for (const name_case& tc : cases) {
        SCOPED_TRACE(tc.want);
        cur_sat = tc.sat;
        show_sat_name(1, 70);
        place(want, 1, 70, tc.want);
        expect_screen(want);
        const int len = tc.sat == sat_none ? 0 : static_cast<int>(strlen(sat_names[tc.sat]));
        EXPECT_EQ(screen_cursor_row(), 1);
        EXPECT_EQ(screen_cursor_col(), 70 + len);
    }
    sat_reset();
}

}  // namespace
