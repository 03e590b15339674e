// Satellite identification: which name decides, when the calibration is read.
#include "telemetry/sat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/console.h"
#include "frames/ax25.h"

namespace {

// What the program's end would have been.
struct quit_called {
    int status;
    std::string message;
};

}  // namespace

// The program's one way out, caught here instead of ending the test.
void quit_program(int status, const char* message) {
    throw quit_called{status, message ? message : ""};
}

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
    static void heard(const char* line) {
        snprintf(line_buf, sizeof line_buf, "%s", line);
        identify_satellite();
    }

    char old_dir_[4096];
    std::string dir_;
};

struct identify_case {
    const char* name;
    const char* before;                    // a line heard first (its change flag then cleared), or null
    const char* line;
    uint8_t sat;                           // cur_sat afterwards, and the file in the table
    uint8_t changed;
};

TEST_F(Identify, WhichNameDecides) {
    const identify_case cases[] = {
        {"nothing heard yet, no name", nullptr, "N0CALL-0>CQ    -0 hello\n", no_sat, 0},
        {"PACSAT found before DOVE, whatever the order", nullptr,
         "DOVE-1>TLM   -0 PACSAT\n", 0, 1},
        {"DOVE current, DOVE found before WEBER", "DOVE-1>TLM   -0\n",
         "WEBER-1>DOVE  -0\n", 1, 0},
        {"DOVE current, PACSAT switches", "DOVE-1>TLM   -0\n", "DOVE-1>TLM   -0 PACSAT\n", 0, 1},
        {"lower case not recognised", nullptr, "pacsat-1>TLM   -0 dove weber lusat\n", no_sat, 0},
        {"inside a longer word", nullptr, "XLUSATX-1>TLM   -0\n", 3, 1},
        {"only in the information text", "PACSAT-1>TLM   -0\n",
         "N0CALL-0>CQ    -0 Fri Mar 08 14:05:09 1991\nhello WEBER\n", 2, 1},
        {"no name leaves the current one", "DOVE-1>TLM   -0\n", "N0CALL-0>CQ    -0\n", 1, 0},
    };
    for (const identify_case& tc : cases) {
        SCOPED_TRACE(tc.name);
        sat_reset();
        if (tc.before) {
            heard(tc.before);
            sat_changed = 0;
        }
        heard(tc.line);
        EXPECT_EQ(cur_sat, tc.sat);
        EXPECT_EQ(sat_changed, tc.changed);
        if (tc.sat == no_sat) {
            EXPECT_EQ(cal_table[0].valid, 0);
        } else {
            EXPECT_EQ(cal_table[0].valid, 1);
            EXPECT_STREQ(cal_table[0].name, sat_names[tc.sat]);
        }
    }
}

TEST_F(Identify, FileReadOnlyWhenTheSatelliteChanges) {
    write_file("PACSAT", "00    FIRST\n01    SECOND\n02    THIRD\n");
    heard("PACSAT-1>TLM   -0\n");
    ASSERT_STREQ(cal_table[2].name, "THIRD\n");

    // The same satellite again: the changed file is not read.
    write_file("PACSAT", "00    CHANGED\n");
    heard("PACSAT-1>TLM   -0\n");
    EXPECT_STREQ(cal_table[0].name, "FIRST\n");
    EXPECT_EQ(cal_table[2].valid, 1);

    // Another satellite replaces the whole table; coming back reads the file again.
    heard("DOVE-1>TLM   -0\n");
    EXPECT_STREQ(cal_table[0].name, "DOVE");
    EXPECT_EQ(cal_table[1].valid, 0);
    heard("PACSAT-1>TLM   -0\n");
    EXPECT_STREQ(cal_table[0].name, "CHANGED\n");
    EXPECT_EQ(cal_table[2].valid, 0);
}

TEST_F(Identify, MissingFileEndsTheProgram) {
    heard("PACSAT-1>TLM   -0\n");
    sat_changed = 0;
    ASSERT_EQ(unlink("WEBER"), 0);
    try {
        heard("WEBER-1>TLM   -0\n");
        ADD_FAILURE() << "quit_program not called";
    } catch (const quit_called& q) {
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.message, "OOPS, you forgot to leave those files around!");
    }
    EXPECT_EQ(cur_sat, 2);
    EXPECT_EQ(sat_changed, 1);
}

}  // namespace
