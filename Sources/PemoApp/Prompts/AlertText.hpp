#pragma once

// Text fit for an alert of a width the screen holds: a word (a run without blanks) longer than
// 200 characters, such as an address handed over by a web page, keeps its first 140 and last
// 40 characters around "…"; a word longer than 60 characters gets a break opportunity
// (U+200B) every 60, so that a label can wrap it. Fingerprints and most paths stay whole.

#include <QString>

namespace pemo {

QString alertText(const QString& text);

} // namespace pemo
