/*
 * Walks the grapheme boundaries, noting where the `kept`-th character ends; once the count passes
 * `wholeUpTo` it builds the shortened form.
 */
#include "widgets/ShortName.h"

#include <QTextBoundaryFinder>

QString ShortenedName(const QString& name, int wholeUpTo, int kept) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  qsizetype cut = 0;
  int count = 0;
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    if (++count == kept) cut = next;
    if (count > wholeUpTo) {
      const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
      // A dot before the last slash belongs to a folder, and with no dot, -1 is never past the
      // slash.
      const QString extension = dot > name.lastIndexOf(QLatin1Char('/')) ? name.mid(dot) : QString();
      return name.left(cut) + QStringLiteral("..") + extension + QStringLiteral("  ");
    }
  }
  return name;
}
