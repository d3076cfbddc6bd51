// The flat picture buttons of the players (play, pause, stop, capture).
#pragma once

#include <QIcon>
#include <QSize>

class QToolButton;
class QWidget;

// `hint` (may be null) is its tooltip; `name`, when given, its object name.
QToolButton* ImageButton(QWidget* parent, const QIcon& icon, const char* hint = nullptr, const char* name = nullptr,
                         QSize size = QSize(32, 26));
