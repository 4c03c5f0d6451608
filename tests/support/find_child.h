// A window's widget found by its object name, the way a test reaches the
// controls a user sees; a missing one fails the test (and comes back null).
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

template <class T>
T* Child(const QObject& window, const char* name) {
  T* w = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}
