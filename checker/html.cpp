// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

#include "html.hpp"

#include "exercise_facts.hpp"
#include "markup.hpp"
#include "text.hpp"

#include <algorithm>
#include <iterator>
#include <libintl.h>
#include <string>

namespace html {
namespace {

using markup::escaped;
using outcome::Program;
using outcome::Role;
using outcome::Run;

using checker::format;
using checker::N_;
using checker::tr;

// The colours of docs/timeline.svg, which readers with any colour vision
// tell apart, for the parent, child 1, child 2 and any other process.
const char* const colours[] = {"#0072b2", "#e69f00", "#009e73", "#777777"};

// A role other than the three known ones has no name here and gives "". That test also keeps the
// index inside the three-entry table, so it must come before the lookup.
const char* role_name(Role role)
{
    // The table holds msgids only, and the translation happens at each call, in the return below.
    static const char* const names[] = {N_("the parent"), N_("child 1"), N_("child 2")};
    return role == outcome::other ? "" : tr(names[role]);
}

// Only "terminal" and "file" are tested for. Whatever else comes in is named as the pipe, so a new
// kind of run needs its own branch here.
const char* lane_name(const std::string& kind)
{
    if (kind == "terminal") {
        return tr("terminal");
    }
    return kind == "file" ? tr("file") : tr("pipe");
}

// The timeline's frame, in the units of its viewBox: seconds 0 to the
// run's time limit across, a lane for each run down.
constexpr double width = 640;
// The left margin leaves room for the lanes' names, which end 8 units before it. With the right
// margin, 640 - 80 - 16 = 544 units remain for the time axis.
constexpr double left = 80;
constexpr double right = 16;
constexpr double top = 30;
// The height of one lane. Lane l starts at top + lane * l, so the three start at 30, 104 and 178.
constexpr double lane = 74;
constexpr double lanes = 3;
// In a lane, from its top: the row of the blocks' marks, whose labels stand
// above, then each process's life, then the label of the run's stop.
constexpr double marks = 22;
// This and stop_below are measured from the row of marks, not from the lane's top: timeline() adds
// both to a y that already includes marks.
constexpr double lives_below = 24;
constexpr double stop_below = 54;
// The last 40 units lie under the lanes and hold the tick numbers, 15 below the axis, and the axis
// title, 30 below it. The sum is 30 + 74 * 3 + 40 = 292.
constexpr double height = top + lane * lanes + 40;
// The limit is taken from default options, not from the runs drawn, so all timelines share one
// scale and can be compared by eye.
const double span = harness::Options().time_limit;

// Maps seconds linearly onto the axis: 0 gives 80, half the span gives 352 and the whole span 624.
// Times outside the span are clamped, so a late event sits on the right edge instead of leaving
// the drawing. The span must be above zero, since it divides.
double x_of(double t)
{
    return left + std::clamp(t, 0.0, span) * (width - left - right) / span;
}

// One decimal is the precision of the coordinates written elsewhere too; 640 becomes "640.0".
std::string num(double v)
{
    return format("%.1f", v);
}

// The axes, the wanted times and the lanes' names, drawn once in the page
// and used by every timeline.
std::string frame()
{
    // The symbol draws nothing where it stands. Its viewBox has the same width and height as the
    // one timeline() writes, which is what makes the frame's lines fall exactly under the marks
    // drawn over it.
    std::string s = "<svg class=\"defs\" aria-hidden=\"true\" width=\"0\" height=\"0\"><symbol "
                    "id=\"frame\" viewBox=\"0 0 " +
                    num(width) + " " + num(height) + "\">";
    const double bottom = top + lane * lanes;
    // One tick for each whole second, both ends included. A fractional limit is cut down, so 10.5
    // would have its last tick at 10.
    for (int t = 0; t <= static_cast<int>(span); ++t) {
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"tick\"/><text "
                    "x=\"%.1f\" y=\"%.1f\" class=\"tick\">%d</text>",
                    x_of(t), bottom, x_of(t), bottom + 4, x_of(t), bottom + 15, t);
    }
    s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"axis\"/>", left,
                bottom, width - right, bottom);
    s += format("<text x=\"%.1f\" y=\"%.1f\" class=\"axis\">%s</text>", (left + width) / 2,
                bottom + 30, escaped(tr("seconds from the program's start")).c_str());
    // The index serves both as a position in the delays and as a Role, so the two must keep the
    // same order: parent, child 1, child 2.
    for (int r = 0; r < 3; ++r) {
        const double at = exercise::delays[r];
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"wanted\"/><text "
                    "x=\"%.1f\" y=\"%.1f\" class=\"wanted\">%s, %.0f s</text>",
                    x_of(at), top - 4, x_of(at), bottom, x_of(at), top - 8,
                    escaped(role_name(static_cast<Role>(r))).c_str(), at);
    }
    // The order must match the kinds in timeline(): the frame names a lane and the timeline fills
    // it by index alone, and nothing else ties the two together.
    const char* const kinds[] = {"terminal", "file", "pipe"};
    for (int l = 0; l < 3; ++l) {
        // The same sum as in timeline(), so that the lane's line runs through the centres of the
        // marks.
        const double y = top + lane * l + marks;
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"lane\"/><text "
                    "x=\"%.1f\" y=\"%.1f\" class=\"lane\">%s</text>",
                    left, y, width - right, y, left - 8, y + 4,
                    escaped(lane_name(kinds[l])).c_str());
    }
    return s + "</symbol></svg>\n";
}

// Draws a run's blocks on the row at y. Blocks with a time become marks with labels, and those
// without one are gathered into a single note on their order. Blocks of other roles are passed
// over, as they have no wanted time to compare with.
std::string block_marks(const Run& run, double y, bool terminal)
{
    std::string s;
    std::string order;
    // Far enough before zero that the first timed block never counts as close to a previous one,
    // and so starts on the upper row.
    double previous = -10;
    bool low = false;
    for (const outcome::Block& b : run.blocks) {
        if (b.role == outcome::other) {
            continue;
        }
        const char* colour = colours[b.role];
        const double wanted = exercise::delays[b.role];
        // A negative time means the run did not record when the block came. It leaves before the
        // placing below, so it does not affect where the timed marks go.
        if (b.at < 0) {
            order += (order.empty() ? "" : ", ") + std::string(role_name(b.role));
            continue;
        }
        // A block less than a second after the previous one drops 11 units, so that their labels
        // do not overlap, unless the previous one is already down. Blocks at 2.0, 2.3 and 2.5 s go
        // up, down and up again. The test reads the old value of low, and previous must be updated
        // after it.
        low = b.at - previous < 1 && !low;
        previous = b.at;
        const double cy = low ? y + 11 : y;
        const double cx = x_of(b.at);
        // Only a delay strictly above one second is drawn as held: a block wanted at 3 s that came
        // at 5.5 s gets an open mark at 3 and a dashed line to 5.5, while one at 4 s gets neither.
        if (b.at - wanted > 1) {
            // Written when wanted, and held until it came, as in docs/timeline.svg.
            s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                        "class=\"held\"/><circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" stroke=\"%s\" "
                        "class=\"printf\"/>",
                        x_of(wanted), cy, cx, cy, colour, x_of(wanted), cy, colour);
        }
        // The wanted times are those of a terminal, so a block in the file or the pipe is never
        // ringed as off its time, however late it came.
        const bool off = terminal && harness::off_time(b.at, wanted);
        // The data attributes carry the role's key and the time to a thousandth, independent of
        // the translated text, which is rounded to a hundredth.
        s += format("<circle class=\"block%s\" data-role=\"%s\" data-at=\"%.3f\" cx=\"%.1f\" "
                    "cy=\"%.1f\" r=\"5\" fill=\"%s\"><title>%s: %.2f s</title></circle>",
                    off ? " off" : "", outcome::role_key(b.role), b.at, cx, cy, colour,
                    escaped(role_name(b.role)).c_str(), b.at);
        // A label beside its mark, which near the right edge goes to its left.
        const bool edge = low && cx > width - right - 90;
        // An upper mark has its label centred 8 units above it, a lower one beside it. The class
        // must agree with the x chosen here, because the style sheet sets the text's anchor by it:
        // "before" ends the text at x, so a lower mark past 534 keeps its label inside the
        // drawing.
        s += format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\" class=\"%s\">%s %.2f s</text>",
                    low ? (edge ? cx - 8 : cx + 8) : cx, low ? cy + 4 : cy - 8, colour,
                    !low   ? "above"
                    : edge ? "before"
                           : "after",
                    escaped(role_name(b.role)).c_str(), b.at);
    }
    // Blocks without a time are listed in the order the run holds them, which is all that can be
    // told of them.
    if (!order.empty()) {
        s += format("<text x=\"%.1f\" y=\"%.1f\" class=\"untimed\">%s</text>", left + 4, y - 6,
                    escaped(format(tr("the blocks came as %s; when, this run does not record"),
                                   order.c_str()))
                        .c_str());
    }
    return s;
}

// Each process's life under the lane, from its creation to its end.
std::string lives(const Run& run, double y)
{
    // The latest moment the run recorded, taken over both blocks and ends. Starting from 0 keeps
    // negative, unrecorded times from counting. It is used further down as the length of a life
    // whose end is unknown.
    double last = 0;
    for (const outcome::Block& b : run.blocks) {
        last = std::max(last, b.at);
    }
    for (const outcome::Life& l : run.lives) {
        last = std::max(last, l.ended);
    }
    std::string s;
    size_t shown = 0;
    for (const outcome::Life& l : run.lives) {
        // The lane has room for five lives. The sixth turn writes how many are left and stops:
        // with seven lives it says 2, and with exactly five it is never reached.
        if (shown == 5) {
            s +=
                format("<text x=\"%.1f\" y=\"%.1f\" class=\"more\">%s</text>", width - right, y + 4,
                       escaped(format(tr("%zu more processes"), run.lives.size() - shown)).c_str());
            break;
        }
        // Rows are 5 units apart, and the counter moves on only after its old value has placed
        // this row, so the first life lies at y itself.
        const double ly = y + 5.0 * static_cast<double>(shown++);
        const double from = x_of(std::max(l.created, 0.0));
        // A process outside the three roles has no name, so its process ID stands in for one.
        const std::string who =
            l.role == outcome::other ? format(tr("process %ld"), l.pid) : role_name(l.role);
        std::string what;
        double to = 0;
        std::string cls = "life";
        // A recorded end wins over the left flag. The order of these branches decides both the
        // line's length and its wording.
        if (l.ended >= 0) {
            to = l.ended;
            what =
                format(l.adopted ? tr("%s ended at %.2f s, an orphan") : tr("%s ended at %.2f s"),
                       who.c_str(), l.ended);
        } else if (l.left) {
            // A process still running is drawn to the moment the run was stopped, or across the
            // whole axis when that moment was not recorded.
            to = run.stopped_at >= 0 ? run.stopped_at : span;
            what = format(tr("%s still ran when the run was stopped"), who.c_str());
            cls += " left";
        } else {
            // With neither an end nor a sign that it still ran, the line goes as far as the run's
            // last recorded event and is dashed by its "unknown" class, so it does not pass for a
            // measured end.
            to = last;
            what = format(tr("%s: its end is not recorded"), who.c_str());
            cls += " unknown";
        }
        // The data-ended attribute keeps the raw value, so it is negative when no end was
        // recorded, even though the line is drawn to some point. The group's stroke colours the
        // end mark below as well.
        s += format("<g class=\"%s\" data-role=\"%s\" data-pid=\"%ld\" data-ended=\"%.3f\" "
                    "stroke=\"%s\"><title>%s</title><line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
                    "y2=\"%.1f\"/>",
                    cls.c_str(), outcome::role_key(l.role), l.pid, l.ended, colours[l.role],
                    escaped(what).c_str(), from, ly, x_of(to), ly);
        // A short upright bar closes a recorded end. A life of unknown end gets neither this nor
        // the arrow.
        if (l.ended >= 0) {
            s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x_of(to), ly - 3,
                        x_of(to), ly + 3);
        } else if (l.left) {
            // A triangle with its tip at the line's end and its base 5 units to the left, so it
            // points onward in time.
            s += format("<path d=\"M%.1f %.1fl-5 -3v6z\" fill=\"%s\"/>", x_of(to), ly,
                        colours[l.role]);
        }
        s += "</g>";
    }
    return s;
}

// Draws one program's runs over the shared frame, which it pulls in by id. The page must therefore
// contain the output of frame(), or the marks would stand without axes or lane names.
std::string timeline(const Program& p)
{
    std::string s = format("<svg class=\"timeline\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" "
                           "aria-label=\"%s\"><use href=\"#frame\"/>",
                           width, height, escaped(tr("timeline"), true).c_str());
    const char* const kinds[] = {"terminal", "file", "pipe"};
    for (int l = 0; l < 3; ++l) {
        // Takes the first run of the kind, so a second one of the same kind would not be drawn.
        const auto run = std::find_if(p.runs.begin(), p.runs.end(),
                                      [&](const Run& r) { return r.kind == kinds[l]; });
        const double y = top + lane * l + marks;
        s += format("<g class=\"run\" data-kind=\"%s\">", kinds[l]);
        // A missing run keeps its lane, with a note in it, so the other lanes stay in line with
        // the frame.
        if (run == p.runs.end()) {
            s += format("<text x=\"%.1f\" y=\"%.1f\" class=\"untimed\">%s</text>", left + 4, y - 6,
                        escaped(tr("not run")).c_str());
        } else {
            // The stop line starts at the lane's top, hence y - marks. Its label is anchored at
            // its end, so it reads leftwards from the line and stays inside even when the stop is
            // at the right edge.
            if (run->stopped_at >= 0) {
                s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                            "class=\"stop\"/><text x=\"%.1f\" y=\"%.1f\" class=\"stop\">%s</text>",
                            x_of(run->stopped_at), y - marks, x_of(run->stopped_at),
                            y + stop_below - 6, x_of(run->stopped_at) - 3, y + stop_below,
                            escaped(format(tr("stopped at %.2f s"), run->stopped_at)).c_str());
            }
            // Lane 0 is the terminal, the only one whose blocks are checked against their times.
            s += block_marks(*run, y, l == 0) + lives(*run, y + lives_below);
        }
        s += "</g>";
    }
    return s + "</svg>";
}

// The class names and ids here are those the functions of this namespace write into the page, so a
// rename has to be made on both sides. The text reaches write() as an argument and not as a
// format, so its per cent signs need no doubling.
const char* const style = R"(
:root{font-family:system-ui,sans-serif;color:#222;background:#fff}
body{margin:1rem auto;max-width:75rem;padding:0 1rem}
h1{font-size:1.5rem}h2{font-size:1.2rem;margin-top:2rem}
.note{color:#555;font-size:.9rem}
table{border-collapse:collapse}
th,td{padding:.2rem .4rem;text-align:left;vertical-align:top}
#bars td.bar{width:16rem}#bars td{white-space:nowrap}
#bars .bar span{display:block;height:1rem;background:#0072b2}
#bars tr.hardest th,#bars tr.hardest td{font-weight:bold;color:#b00020}
#bars tr.hardest .bar span{background:#d55e00}
#grid{font-size:.85rem}
#grid thead th{position:sticky;top:0;background:#f4f4f4;font-weight:normal;max-width:7rem}
#grid tbody tr{border-top:1px solid #ddd;cursor:pointer}
#grid tbody tr:hover{background:#f7f7ff}
#grid button{font:inherit;font-weight:bold;background:none;border:1px solid #999;border-radius:3px;cursor:pointer}
th[aria-sort=ascending] button::after{content:" \25B2"}
th[aria-sort=descending] button::after{content:" \25BC"}
td.passed a{color:#1b5e20}td.failed a{color:#b00020;font-weight:bold}
td.passed{background:#e6f4ea}td.failed{background:#fde7e9}td.unchecked,td.none{color:#666;background:#eee}
a:focus,button:focus,summary:focus{outline:3px solid #ffbf47}
details{border-top:1px solid #ccc;padding:.3rem 0}
summary{cursor:pointer;font-weight:bold}
ol.cases{list-style:none;padding:0}
ol.cases li{margin:.3rem 0}
.word{display:inline-block;min-width:6rem;font-weight:bold}
li.passed .word{color:#1b5e20}li.failed .word{color:#b00020}
pre{margin:.2rem 0 .2rem 6rem;white-space:pre-wrap;font-size:.85rem}
svg.defs{position:absolute}
svg.timeline{width:100%;max-width:40rem;height:auto;font-size:10px}
text.tick,text.axis,text.wanted,text.above{text-anchor:middle}
text.lane,text.stop,text.more,text.before{text-anchor:end}
text.wanted,text.tick,text.axis,text.lane,text.untimed{fill:#555}
line.tick,line.axis{stroke:#555}line.lane{stroke:#ddd}
line.wanted{stroke:#999;stroke-dasharray:1 2}
line.stop{stroke:#b00020;stroke-dasharray:4 2}text.stop{fill:#b00020}
line.held{stroke-dasharray:4 3}circle.printf{fill:#fff}
circle.off{stroke:#b00020;stroke-width:2.5}
g.life line{stroke-width:1.5}g.unknown line{stroke-dasharray:2 2}
@media print{
 #grid thead th{position:static}
 button{border:none}
 details{break-inside:avoid}
 details::details-content{content-visibility:visible;display:block}
 a{color:inherit;text-decoration:none}
}
)";

// Opens a program's details when a link or a row of the table leads there,
// sorts the table, and opens every program's details to print.
const char* const script = R"(
(function () {
  var grid = document.getElementById('grid');
  var body = grid.tBodies[0];
  function sortBy(button) {
    var key = button.dataset.sort, th = button.parentNode;
    var dir = th.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.dataset[key], y = b.dataset[key];
      var by = key === 'passed' ? x - y : x.localeCompare(y);
      return by * dir || a.dataset.name.localeCompare(b.dataset.name);
    });
    grid.querySelectorAll('th[aria-sort]').forEach(function (h) { h.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', dir > 0 ? 'ascending' : 'descending');
    var all = document.createDocumentFragment();
    rows.forEach(function (r) { all.appendChild(r); });
    body.appendChild(all);
  }
  function show(id) {
    var target = document.getElementById(id);
    if (!target) return;
    var details = target.closest('details');
    if (details) details.open = true;
    target.scrollIntoView();
  }
  grid.tHead.addEventListener('click', function (e) {
    var button = e.target.closest('button[data-sort]');
    if (button) sortBy(button);
  });
  document.addEventListener('click', function (e) {
    var link = e.target.closest('a[href^="#"]');
    var row = e.target.closest('#grid tbody tr');
    if (link) {
      show(link.getAttribute('href').slice(1));
    } else if (row) {
      location.hash = row.dataset.id;
      show(row.dataset.id);
    }
  });
  window.addEventListener('hashchange', function () { show(location.hash.slice(1)); });
  if (location.hash) show(location.hash.slice(1));
  var opened = [];
  window.addEventListener('beforeprint', function () {
    document.querySelectorAll('details:not([open])').forEach(function (d) {
      d.open = true;
      opened.push(d);
    });
  });
  window.addEventListener('afterprint', function () {
    opened.forEach(function (d) { d.open = false; });
    opened = [];
  });
})();
)";

// Every case name of the class, in the order the programs have them.
std::vector<outcome::Case> columns(const std::vector<Program>& programs)
{
    // The predicate looks at the list while it is being filled, so a name just added already keeps
    // out its later duplicates, even within one program. Each entry is a copy from the first
    // program that has the case; its name and title hold for the column, but its verdict and
    // detail belong to that program alone.
    std::vector<outcome::Case> all;
    for (const Program& p : programs) {
        std::copy_if(
            p.cases.begin(), p.cases.end(), std::back_inserter(all), [&](const outcome::Case& c) {
                return std::none_of(all.begin(), all.end(),
                                    [&](const outcome::Case& a) { return a.name == c.name; });
            });
    }
    // A source's "compile" case comes first wherever the first source is.
    std::stable_partition(all.begin(), all.end(),
                          [](const outcome::Case& c) { return c.name == "compile"; });
    return all;
}

// Gives a pointer into the program's own list, or null if it lacks the case. The pointer lasts
// only as long as that list is neither changed nor destroyed.
const outcome::Case* case_of(const Program& p, const std::string& name)
{
    const auto it = std::find_if(p.cases.begin(), p.cases.end(),
                                 [&](const outcome::Case& c) { return c.name == name; });
    return it == p.cases.end() ? nullptr : &*it;
}

// Counts the flags without asking whether the program was checked, so callers test that first.
size_t passed_count(const Program& p)
{
    return static_cast<size_t>(std::count_if(p.cases.begin(), p.cases.end(),
                                             [](const outcome::Case& c) { return c.passed; }));
}

// Builds the ids that tie the table to the details: program 3 is "p3" and its compile case
// "p3-compile". The links, the rows' data-id and the targets all come from here, so i must be the
// position in the same list everywhere.
std::string id_of(size_t i, const std::string& name = "")
{
    return "p" + std::to_string(i) + (name.empty() ? "" : "-" + name);
}

std::string summary(const std::vector<Program>& programs, const std::vector<outcome::Case>& all)
{
    // The other two figures follow from these: of 10 programs, 8 checked and 5 of them whole, 3
    // failed some case and 2 could not be checked.
    size_t checked = 0;
    size_t whole = 0;
    for (const Program& p : programs) {
        checked += p.checked ? 1 : 0;
        whole += p.checked && passed_count(p) == p.cases.size() ? 1 : 0;
    }
    std::string s =
        "<section aria-labelledby=\"class\"><h2 id=\"class\">" + escaped(tr("The class")) +
        "</h2>\n<p>" +
        escaped(format(tr("%zu programs: %zu passed every case, %zu failed some, %zu "
                          "could not be checked."),
                       programs.size(), whole, checked - whole, programs.size() - checked)) +
        "</p>\n<table id=\"bars\"><tbody>\n";
    // Runs parallel to the columns: passes[i] belongs to all[i]. A program that was not checked,
    // or lacks the case, adds nothing.
    std::vector<size_t> passes;
    for (const outcome::Case& c : all) {
        size_t n = 0;
        for (const Program& p : programs) {
            const outcome::Case* own = case_of(p, c.name);
            n += p.checked && own != nullptr && own->passed ? 1 : 0;
        }
        passes.push_back(n);
    }
    // With no columns there is no smallest element to dereference, so 0 stands in.
    const size_t fewest = passes.empty() ? 0 : *std::min_element(passes.begin(), passes.end());
    for (size_t i = 0; i < all.size(); ++i) {
        // Ties are all marked. With 8 checked and passes of 8, 5 and 5, both fives are the
        // hardest; if every count were 8, or nothing had been checked, none would be.
        const bool hardest = passes[i] == fewest && fewest < checked;
        // The bar's width in per cent of the checked programs, so 5 of 8 gives 62.5. The test
        // avoids dividing by zero when none was checked.
        const double share =
            checked == 0 ? 0
                         : 100.0 * static_cast<double>(passes[i]) / static_cast<double>(checked);
        s += format("<tr data-case=\"%s\"%s><th scope=\"row\">%s</th><td class=\"bar\"><span "
                    "style=\"width:%.1f%%\"></span></td><td>%s</td><td>%s</td></tr>\n",
                    escaped(all[i].name, true).c_str(), hardest ? " class=\"hardest\"" : "",
                    escaped(all[i].title).c_str(), share,
                    escaped(format(tr("%zu of %zu passed"), passes[i], checked)).c_str(),
                    hardest ? escaped(tr("the hardest")).c_str() : "");
    }
    return s + "</tbody></table></section>\n";
}

// Looks the column up by name in the program's own cases, as their lists may differ. A case the
// program does not have becomes a dash without a link, since details() writes no target for it.
std::string cell(const Program& p, size_t i, const outcome::Case& column)
{
    const outcome::Case* c = case_of(p, column.name);
    if (c == nullptr) {
        return "<td class=\"none\">&#8212;</td>";
    }
    // Whether the program was checked comes before the verdict, so a case of an unchecked program
    // is not shown as failed.
    const char* cls = !p.checked ? "unchecked" : c->passed ? "passed" : "failed";
    const char* word = !p.checked ? tr("not checked") : c->passed ? tr("passed") : tr("failed");
    return format("<td class=\"%s\"><a href=\"#%s\">%s</a></td>", cls, id_of(i, c->name).c_str(),
                  escaped(word).c_str());
}

// Rows are written in the order given, and the name column starts out marked as ascending, so the
// first click on it sorts descending. The data-sort values must be the names of the rows' data
// attributes, which the script reads by them.
std::string grid(const std::vector<Program>& programs, const std::vector<outcome::Case>& all)
{
    std::string s = "<section aria-labelledby=\"programs\"><h2 id=\"programs\">" +
                    escaped(tr("Programs")) +
                    "</h2>\n<table id=\"grid\"><thead><tr><th aria-sort=\"ascending\"><button "
                    "type=\"button\" data-sort=\"name\">" +
                    escaped(tr("Program")) +
                    "</button></th><th><button type=\"button\" "
                    "data-sort=\"passed\">" +
                    escaped(tr("Cases passed")) + "</button></th>";
    for (const outcome::Case& c : all) {
        s += "<th scope=\"col\">" + escaped(c.title) + "</th>";
    }
    s += "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < programs.size(); ++i) {
        const Program& p = programs[i];
        // The -1 puts unchecked programs below those that passed nothing when the script sorts by
        // this number; it is not shown to the reader.
        const long passed = p.checked ? static_cast<long>(passed_count(p)) : -1;
        s += format("<tr data-id=\"%s\" data-name=\"%s\" data-passed=\"%ld\"><th "
                    "scope=\"row\"><a href=\"#%s\">%s</a></th><td>%s</td>",
                    id_of(i).c_str(), escaped(p.name, true).c_str(), passed, id_of(i).c_str(),
                    escaped(p.name).c_str(),
                    p.checked ? escaped(format(tr("%ld of %zu"), passed, p.cases.size())).c_str()
                              : escaped(tr("not checked")).c_str());
        // Going by the shared columns, not by the program's own cases, gives each row the same
        // cells in the same order as the headings.
        for (const outcome::Case& c : all) {
            s += cell(p, i, c);
        }
        s += "</tr>\n";
    }
    return s + "</tbody></table></section>\n";
}

// Writes a program's collapsible section, the target of the table's links. The script opens it
// when its id, or that of a case inside it, is followed.
std::string details(const Program& p, size_t i)
{
    // The plural form is chosen by the number passed. Both English forms are alike, but a
    // translation may need different ones. The name and the reason are made readable first, and
    // the finished heading is escaped once, below.
    std::string head =
        p.checked ? format(ngettext("%s: %zu of %zu cases passed", "%s: %zu of %zu cases passed",
                                    passed_count(p)),
                           markup::readable(p.name).c_str(), passed_count(p), p.cases.size())
                  : format(tr("%s: not checked: %s"), markup::readable(p.name).c_str(),
                           markup::readable(p.reason).c_str());
    std::string s = format("<details id=\"%s\"><summary>%s</summary>\n<ol class=\"cases\">\n",
                           id_of(i).c_str(), escaped(head).c_str());
    // Here the cases follow the program's own order and include only those it has.
    for (const outcome::Case& c : p.cases) {
        const char* cls = !p.checked ? "unchecked" : c.passed ? "passed" : "failed";
        const char* word = !p.checked ? tr("not checked") : c.passed ? tr("passed") : tr("failed");
        s += format("<li id=\"%s\" class=\"%s\"><span class=\"word\">%s</span> %s",
                    id_of(i, c.name).c_str(), cls, escaped(word).c_str(), escaped(c.title).c_str());
        if (!c.detail.empty()) {
            s += "<pre>" + escaped(c.detail) + "</pre>";
        }
        s += "</li>\n";
    }
    s += "</ol>\n";
    // A program without runs, such as one that never started, gets no figure, rather than three
    // empty lanes.
    if (!p.runs.empty()) {
        s += "<figure>" + timeline(p) + "<figcaption>" +
             escaped(format(
                 tr("When each block came, and when each process ended, against the "
                    "wanted %.0f, %.0f and %.0f s. A filled mark is a block's arrival; an open "
                    "one, with a "
                    "dashed line, when it was due, if it came more than a second later; a red "
                    "ring, a block off its time on the terminal. Under each lane, each "
                    "process's life, to its end mark; an arrow, one still running when the "
                    "run was stopped."),
                 exercise::delays[0], exercise::delays[1], exercise::delays[2])) +
             "</figcaption></figure>\n";
    }
    return s + "</details>\n";
}

} // namespace

// Builds the whole page in memory and then writes it in one go. The stream stays the caller's: it
// is neither flushed nor closed here, so an error that appears only when buffered bytes are
// written out is for the caller to notice.
bool write(std::FILE* to, const std::vector<Program>& programs)
{
    // Worked out once and passed to both the summary and the table, so their cases agree in number
    // and order.
    const std::vector<outcome::Case> all = columns(programs);
    // TRANSLATORS: the language code of the page, as HTML's lang attribute takes it.
    std::string page =
        format("<!DOCTYPE html>\n<html lang=\"%s\">\n<head>\n<meta "
               "charset=\"utf-8\">\n<meta name=\"viewport\" "
               "content=\"width=device-width\">\n<title>%s</title>\n<style>%s</"
               "style>\n</head>\n<body>\n<h1>%s</h1>\n<p class=\"note\">%s</p>\n",
               escaped(tr("en"), true).c_str(), escaped(tr("proc_tree_check: the class")).c_str(),
               style, escaped(tr("proc_tree_check: the class")).c_str(),
               escaped(tr("Bytes that are not UTF-8 text, and control characters, "
                          "are shown as \\xNN, as the terminal report quotes them."))
                   .c_str());
    // The frame goes in once, as its id must be unique in the page.
    page += frame() + summary(programs, all) + grid(programs, all);
    page += "<section aria-labelledby=\"each\"><h2 id=\"each\">" + escaped(tr("Each program")) +
            "</h2>\n";
    // The same index as in grid(), on which the links between the two depend.
    for (size_t i = 0; i < programs.size(); ++i) {
        page += details(programs[i], i);
    }
    // The script comes after the sections because it looks up the table as soon as it runs.
    page += std::string("</section>\n<script>") + script + "</script>\n</body>\n</html>\n";
    std::fputs(page.c_str(), to);
    return std::ferror(to) == 0;
}

} // namespace html
