#ifndef ZV_LEARNERS_CONFUSION_REPORTS_H
#define ZV_LEARNERS_CONFUSION_REPORTS_H

// The layouts of the confusion reports, shared by every classifier that keeps
// its confusion matrix in a form of its own. `cell(t, p)` is the share of the
// samples of true class t predicted as p, for c classes; the tables lay the
// predicted class down the rows and the true class across the columns.

#include <functional>
#include <ostream>

namespace zv {
namespace confusion_reports {

using cell_reader = std::function<double(int true_class, int predicted)>;

// "P2", the comment line, "c c", "255", then 255 * cell truncated, each value
// followed by a blank, without line breaks.
void write_image(std::ostream& out, int c, const cell_reader& cell, const char* comment);
void write_table(std::ostream& out, int c, const cell_reader& cell);
// Leaves precision 4 set on the stream.
void write_latex(std::ostream& out, int c, const cell_reader& cell);
// Recognition rates over the classes i < candidates for which present(i) holds,
// exact and within the pose grid's neighbours (9 pan classes per tilt row), at
// precision 5 (left set); then a warning on standard error for every true class
// whose shares sum neither to 1 nor to 0.
void write_summary(std::ostream& out, int c, const cell_reader& cell, int candidates,
                   const std::function<bool(int)>& present);

}  // namespace confusion_reports
}  // namespace zv

#endif
