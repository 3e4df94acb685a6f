#pragma once
// The programmer's own settings ("BodyID", "pOR", "LoadPath", "IspPath", "TpjSavePath"),
// kept with QSettings under the organisation and application keys the programmer has always
// used, section "Settings".
#include <QByteArray>
#include <QSettings>
#include <QString>

namespace chipforge::window {

class Settings {
 public:
  Settings() : s_("Local AppWizard-Generated Applications", "Chipforge") { s_.beginGroup("Settings"); }
  int BodyId() { return s_.value("BodyID", -1).toInt(); }
  void SetBodyId(int id) { s_.setValue("BodyID", id); }
  QByteArray Por() { return s_.value("pOR").toByteArray(); }
  void SetPor(const QByteArray& bytes) { s_.setValue("pOR", bytes); }
  QString Path(const char* name) { return s_.value(name).toString(); }
  void SetPath(const char* name, const QString& path) { s_.setValue(name, path); }
  void Sync() { s_.sync(); }

 private:
  QSettings s_;
};

inline constexpr const char* kLoadPath = "LoadPath";
inline constexpr const char* kIspPath = "IspPath";
inline constexpr const char* kTpjSavePath = "TpjSavePath";

}  // namespace chipforge::window
