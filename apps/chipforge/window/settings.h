/*
 * Maps the model's registry calls onto one QSettings group: key paths are ignored and each value
 * lives under its name alone, so key checks and key creation always succeed. Reading converts by
 * name, with BodyID as an integer, pOR as raw bytes and any other name as a string, while writing
 * converts by the value's type. Flush syncs QSettings to its store.
 */
#pragma once
// The programmer's own settings ("BodyID", "pOR", "LoadPath", "IspPath", "TpjSavePath") as the
// window model reads and writes them, through the Registry interface: on Linux they live in
// QSettings under the organisation and application keys the programmer has always used,
// section "Settings".
#include <QByteArray>
#include <QSettings>
#include <QString>

#include <string>

#include "platform/registry/registry.h"

namespace chipforge::window {

class SettingsRegistry : public platform::Registry {
 public:
  // The group is opened once here and never ended, so every name below is relative to "Settings".
  SettingsRegistry() : s_("Local AppWizard-Generated Applications", "Chipforge") { s_.beginGroup("Settings"); }
  platform::RegStatus KeyExists(std::string_view) override { return platform::RegStatus::Success(); }
  platform::RegStatus CreateKey(std::string_view) override { return platform::RegStatus::Success(); }
  platform::RegStatus Read(std::string_view, std::string_view name, platform::RegValue& out) override {
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // A missing name answers NotFound rather than an empty value.
    if (!s_.contains(key)) return platform::RegStatus::NotFound();
    const QVariant v = s_.value(key);
    // A stored BodyID that does not parse as an integer is reported as absent, e.g. "abc" gives
    // NotFound.
    if (key == "BodyID") {
      bool ok = false;
      const int n = v.toInt(&ok);
      if (!ok) return platform::RegStatus::NotFound();
      out = platform::RegValue::Dword(static_cast<uint32_t>(n));
    } else if (key == "pOR") {
      const QByteArray b = v.toByteArray();
      out = platform::RegValue::Binary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()),
                                                                static_cast<size_t>(b.size())));
    } else {
      out = platform::RegValue::String(v.toString().toStdString());
    }
    return platform::RegStatus::Success();
  }
  platform::RegStatus Write(std::string_view, std::string_view name, const platform::RegValue& value) override {
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // A kDword value whose AsDword yields nothing skips this branch and falls to the later ones.
    if (auto n = value.AsDword(); value.type == platform::RegType::kDword && n) {
      s_.setValue(key, static_cast<int>(*n));
    } else if (value.type == platform::RegType::kBinary) {
      s_.setValue(key, QByteArray(reinterpret_cast<const char*>(value.data.data()),
                                  static_cast<qsizetype>(value.data.size())));
    } else if (auto s = value.AsString()) {
      s_.setValue(key, QString::fromStdString(*s));
    }
    return platform::RegStatus::Success();
  }
  platform::RegStatus DeleteValue(std::string_view, std::string_view name) override {
    // Removing a name that is not stored changes nothing and still reports Success.
    s_.remove(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    return platform::RegStatus::Success();
  }
  platform::RegStatus Flush() override {
    s_.sync();
    return platform::RegStatus::Success();
  }

 private:
  QSettings s_;
};

}  // namespace chipforge::window
