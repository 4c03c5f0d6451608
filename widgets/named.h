// Controls made with the object names the tests and the window look them up
// by, and the few fonts and colours the panels share.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QString>

#include "widgets/console_view.h"

// The consoles' and grids' fixed-pitch text.
inline constexpr int ConsoleFontPx = 13;

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

inline QPushButton* Button(const char* name, const char* caption) {
  return Named(new QPushButton(QString::fromLatin1(caption)), name);
}

inline QCheckBox* CheckBox(const char* name, const char* caption, bool ticked) {
  auto* b = Named(new QCheckBox(QString::fromUtf8(caption)), name);
  b->setChecked(ticked);
  return b;
}

inline QLabel* Label(const char* name, const QString& caption) {
  return Named(new QLabel(caption), name);
}

// A font by family and pixel size; Qt substitutes the nearest installed
// family of the hinted kind when the named one is missing.
inline QFont NamedFont(const char* family, QFont::StyleHint hint, int px, bool bold = false) {
  QFont f{QString::fromLatin1(family)};
  f.setStyleHint(hint);
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

inline QFont CourierFont(int px = ConsoleFontPx, bool bold = false) {
  return NamedFont("Courier New", QFont::TypeWriter, px, bold);
}

inline void SetTextColour(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  w->setPalette(p);
}

// A console memo: fixed-pitch, its scroll bar always shown.
inline TConsoleView* Memo(const char* name) {
  auto* m = Named(new TConsoleView, name);
  m->setFont(CourierFont());
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return m;
}
