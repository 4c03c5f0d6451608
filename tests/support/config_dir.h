// Points the stored transmit table (ZORVAN_CONFIG_DIR) at a fresh temporary
// folder while it lives, so no window test reads or writes the user's own.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

class ScopedConfigDir {
 public:
  ScopedConfigDir() : had_(qEnvironmentVariableIsSet(kName)), old_(qgetenv(kName)) {
    qputenv(kName, QFile::encodeName(dir_.path()));
  }
  ~ScopedConfigDir() {
    if (had_) {
      qputenv(kName, old_);
    } else {
      qunsetenv(kName);
    }
  }
  ScopedConfigDir(const ScopedConfigDir&) = delete;
  ScopedConfigDir& operator=(const ScopedConfigDir&) = delete;

  QString Path() const { return dir_.path(); }

 private:
  static constexpr char kName[] = "ZORVAN_CONFIG_DIR";
  QTemporaryDir dir_;
  bool had_;
  QByteArray old_;
};
