// Long file names in labels and captions: the start of the name, "..", its extension and two
// blanks, so the user still sees what kind of file it is.
#pragma once

#include <QString>

// `name` itself when it has at most `wholeUpTo` characters; else its first `kept` characters,
// "..", the extension of its last part (with the dot; none when that part has no dot) and two
// blanks. Characters are those the user sees, so a name is never cut inside one.
QString ShortenedName(const QString& name, int wholeUpTo, int kept);
