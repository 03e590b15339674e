// gnuplot driver for tlmexport --plot: the points go to a data file (one
// block per series), the commands to a script, both in a private temporary
// directory; gnuplot runs the script and writes the PNG.
#include "tools/tlm_plot.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

extern char** environ;

namespace {

constexpr int panel_height = 260;  // pixels per unit panel
constexpr int picture_width = 1100;
constexpr double line_break_s = 300;  // a longer silence (between passes) breaks the line
constexpr double day_s = 86400;
constexpr double margin = 0.03;  // of the range, so no point sits on a panel's edge
// One colour per satellite (PACSAT, DOVE, WEBER, LUSAT); the channels of one
// satellite in one panel differ by point type and dash.
constexpr const char* sat_colours[] = {"#9400d3", "#009e73", "#0072b2", "#e69f00"};
constexpr int point_types[] = {7, 5, 9, 13, 11, 15};

// A gnuplot single-quoted string: only the quote itself needs doubling.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += '\'';
        q += c;
    }
    return q + "'";
}

bool write_data(const std::string& path, const std::vector<plot_series>& series, bool time_axis) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    for (const plot_series& s : series) {
        double last = NAN;
        for (const plot_point& p : s.points) {
            if (time_axis && !std::isnan(last) && p.x - last > line_break_s) fputc('\n', f);
            fprintf(f, "%.0f %.9g\n", p.x, p.y);
            last = p.x;
        }
        fputs("\n\n", f);  // the end of a block: the next index
    }
    return fclose(f) == 0;
}

bool write_script(const std::string& path, const std::string& data,
                  const std::vector<plot_series>& series, bool time_axis, const std::string& title,
                  const std::string& png) {
    // Panels in the order their units first appear.
    std::vector<std::string> units;
    for (const plot_series& s : series)
        if (std::find(units.begin(), units.end(), s.unit) == units.end()) units.push_back(s.unit);
    double xmin = INFINITY, xmax = -INFINITY;
    for (const plot_series& s : series)
        for (const plot_point& p : s.points) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
        }
    const double span = xmax - xmin;
    const double xpad = span > 0 ? span * margin : 1;

    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    int height = panel_height * static_cast<int>(units.size()) + 60;
    fprintf(f, "set terminal pngcairo size %d,%d font 'Sans,9' noenhanced\n", picture_width,
            height);
    fprintf(f, "set output %s\n", quoted(png).c_str());
    fprintf(f, "set multiplot layout %zu,1 title %s\n", units.size(), quoted(title).c_str());
    fputs("set grid\nset key outside right top\nset lmargin 10\nset rmargin 34\n", f);
    if (time_axis) {
        fputs("set xdata time\nset timefmt '%s'\nset xlabel 'UTC'\n", f);
        // Labels a pass of a few minutes can tell apart: seconds under an
        // hour, at a round step that gives at most about eight of them.
        if (span < day_s) {
            fputs(span < 3600 ? "set format x '%H:%M:%S'\n" : "set format x '%H:%M'\n", f);
            static constexpr int steps_s[] = {5,   10,  15,   30,   60,   120,  300,
                                              600, 900, 1800, 3600, 7200, 10800};
            int step = steps_s[std::size(steps_s) - 1];
            for (int st : steps_s)
                if (span / st <= 8) {
                    step = st;
                    break;
                }
            fprintf(f, "set xtics %d\n", step);
        } else {
            fputs("set format x '%m-%d\\n%H:%M'\n", f);
        }
    } else {
        fputs("set xlabel 'frame'\n", f);
    }
    fprintf(f, "set xrange [%.3f:%.3f]\n", xmin - xpad, xmax + xpad);
    for (const std::string& unit : units) {
        // The y range is set here, padded, so a flat channel still gets a panel.
        double ymin = INFINITY, ymax = -INFINITY;
        for (const plot_series& s : series)
            if (s.unit == unit)
                for (const plot_point& p : s.points) {
                    ymin = std::min(ymin, p.y);
                    ymax = std::max(ymax, p.y);
                }
        const double ypad =
            ymax > ymin ? (ymax - ymin) * margin * 2 : std::max(1.0, std::fabs(ymin) * 0.1);
        fprintf(f, "set yrange [%.9g:%.9g]\n", ymin - ypad, ymax + ypad);
        fprintf(f, "set ylabel %s\n", quoted(unit.empty() ? "(no unit)" : unit).c_str());
        fputs("plot ", f);
        bool first = true;
        int per_sat[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < series.size(); i++) {
            const plot_series& s = series[i];
            if (s.unit != unit) continue;
            const int k = per_sat[s.sat & 3]++;
            fprintf(f,
                    "%s%s index %zu using 1:2 with linespoints linecolor rgb '%s' dashtype %d "
                    "pointtype %d pointsize 0.6 title %s",
                    first ? "" : ", \\\n     ", quoted(data).c_str(), i, sat_colours[s.sat & 3],
                    k % 5 + 1, point_types[k % 6], quoted(s.label).c_str());
            first = false;
        }
        fputs("\n", f);
    }
    fputs("unset multiplot\nset output\n", f);
    return fclose(f) == 0;
}

// Runs gnuplot on script; its own messages go to our standard error.
int run_gnuplot(const std::string& script) {
    const char* argv[] = {"gnuplot", script.c_str(), nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (err != 0) {
        fprintf(stderr, "tlmexport: cannot run gnuplot: %s\n", strerror(err));
        return -1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "tlmexport: gnuplot failed (status %d)\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return -1;
    }
    return 0;
}

}  // namespace

bool plot_have_gnuplot() {
    const char* path = getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string prog = (dir.empty() ? "." : dir) + "/gnuplot";
        if (access(prog.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int plot_write(const std::vector<plot_series>& series, bool time_axis, const std::string& title,
               const std::string& png_path) {
    const char* tmp = getenv("TMPDIR");
    std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/tlmexport.XXXXXX";
    std::vector<char> dir_buf(dir_template.begin(), dir_template.end());
    dir_buf.push_back('\0');
    if (!mkdtemp(dir_buf.data())) {
        fprintf(stderr, "tlmexport: cannot make a temporary directory: %s\n", strerror(errno));
        return -1;
    }
    std::string dir = dir_buf.data();
    std::string data = dir + "/points", script = dir + "/plot.gp";
    int result = -1;
    if (!write_data(data, series, time_axis) ||
        !write_script(script, data, series, time_axis, title, png_path)) {
        fprintf(stderr, "tlmexport: %s: %s\n", dir.c_str(), strerror(errno));
    } else {
        result = run_gnuplot(script);
    }
    unlink(data.c_str());
    unlink(script.c_str());
    rmdir(dir.c_str());
    return result;
}
