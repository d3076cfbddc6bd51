/*
 * Builds a flat, fixed-size tool button showing `icon`, owned by `parent` when one is given; the
 * object name and tooltip are set only when their pointers are not null.
 */
#include "widgets/ImageButton.h"

#include <QToolButton>

QToolButton* ImageButton(QWidget* parent, const QIcon& icon, const char* hint, const char* name, QSize size) {
  auto* button = new QToolButton(parent);
  if (name != nullptr) button->setObjectName(QLatin1String(name));
  if (hint != nullptr) button->setToolTip(QLatin1String(hint));
  button->setIcon(icon);
  button->setAutoRaise(true);
  button->setFixedSize(size);
  return button;
}
