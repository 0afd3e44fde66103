// Review screenshots: a widget rendered to build/<preset>/review/<name>.png
// for people to look at. Nothing compares pixels; the test only checks that
// the file exists at the widget's size.
#pragma once

#include <QString>

class QWidget;

namespace fm::testing {

// The folder from $FM_REVIEW_DIR (set by fm_ui_review), else "review" in
// the current directory.
QString reviewDirectory();

// Shows the widget, lets it lay out and paint, grabs it and writes the PNG.
// Fails the current test when the file is missing or of another size.
void save_review(QWidget* widget, const QString& name);

}  // namespace fm::testing
