// Controls made with the object names the tests and the window look them up by.
#pragma once

#include <QPushButton>
#include <QString>

template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

inline QPushButton* Button(const char* name, const char* caption) {
  return Named(new QPushButton(QString::fromLatin1(caption)), name);
}
