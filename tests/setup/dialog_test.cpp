// setup's dialog, offscreen: the folder choice, the button states of the install state, both
// runs, the messages, and screenshots in the build tree.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "../installer/fixture.h"
#include "dialog.h"
#include "installer/texts.h"

namespace fs = std::filesystem;
using installer::testing::TempDir;
using installer::testing::WriteFile;

// Qt Test runs each private slot as its own case. Each case builds its own temporary Keil tree and
// kit, so no state carries from one case to the next.
class SetupDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void InstallThenUninstall();
  void FoldersWithoutKeil();

 private:
  // Writes a setup.ini with a [FILE] section naming two files and a [TOOL] section, and puts both
  // named files beside it. Harbrin.dll is listed under C51\BIN, which is the path
  // InstallThenUninstall checks after install and after uninstall.
  static fs::path MakeKit(const fs::path& dir) {
    fs::path kit = dir / "kit";
    WriteFile(kit / "setup.ini",
              "[FILE]\nHarbrin.dll = 0, 0, 0, \"\\C51\\BIN\\Harbrin.dll\"\n"
              "Chipforge.exe = 0, 1, 0, \"\\C51\\INC\\Talbrex\\Chipforge.exe\"\n"
              "[TOOL]\nC51 = \"TDRV\", 0, 0, \"BIN\\Harbrin.dll (\"Talbrex 8051 ICE Driver\")\"\n");
    WriteFile(kit / "Harbrin.dll", "driver");
    WriteFile(kit / "Chipforge.exe", "programmer");
    return kit;
  }
  // Grabs the widget's rendered pixels and writes them to HARBRIN_SCREENSHOT_DIR. If the save
  // fails, QVERIFY records the failure and returns from this helper only, so the calling test goes
  // on.
  static void Save(QWidget& w, const char* name) {
    const QString file = QString(HARBRIN_SCREENSHOT_DIR) + "/" + name;
    QVERIFY(w.grab().save(file));
  }
};

// Goes through the whole cycle in one dialog: nothing chosen, folder chosen, installed,
// uninstalled. The button texts and states are checked after each step.
void SetupDialogTest::InstallThenUninstall() {
  TempDir dir;
  const fs::path root = dir.Path() / "Keil_v5";
  installer::testing::MakeKeil(root, 3, installer::testing::kToolsIni);
  const fs::path kit = MakeKit(dir.Path());
  platform::ScriptedUi ui;
  setup::SetupDialog d(ui, QString::fromStdString((kit / "setup.ini").string()));
  // The registry file sits in the temporary directory, so it goes away with it.
  d.SetRegistryFile(QString::fromStdString((dir.Path() / "user.reg").string()));
  // A fixed width of 520 gives the status-bar pane checks below a known width and keeps the
  // screenshots the same size.
  d.resize(520, d.sizeHint().height());
  d.show();
  // The widget must be exposed before its geometry and grab() can be relied on.
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  QCOMPARE(d.windowTitle(), QString("Database Installer"));
  QVERIFY(!d.InstallButton()->isEnabled());
  QVERIFY(!d.UninstallButton()->isEnabled());
  QCOMPARE(d.BrowseButton()->text(), QString("&Browse"));
  QCOMPARE(d.ExitButton()->text(), QString("E&xit"));

  // Calls ChooseFolder directly instead of opening a folder picker. A valid Keil root produces no
  // message, as the empty log shows.
  d.ChooseFolder(QString::fromStdString(root.string()));
  QCOMPARE(d.Folder()->text(), QString::fromStdString(root.string()));
  QCOMPARE(d.InstallButton()->text(), QString("&Install"));
  QVERIFY(d.InstallButton()->isEnabled());
  QVERIFY(!d.UninstallButton()->isEnabled());
  QCOMPARE(d.GenerationText(), QString::fromUtf8("\xCE\xBCVision4/5"));
  QVERIFY(ui.Log().empty());
  // Two panes: the first is the client width less the second's 150 pixels.
  QList<QLabel*> panes = d.findChildren<QStatusBar*>().front()->findChildren<QLabel*>();
  QCOMPARE(panes.size(), 2);
  QCOMPARE(panes[1]->width(), 150);
  // The 16 pixels leave room for frame and margins. At a width of 520, the first pane must be
  // wider than 354.
  QVERIFY(panes[0]->width() > d.width() - 150 - 16);
  QVERIFY(panes[0]->x() + panes[0]->width() <= panes[1]->x());
  QVERIFY(panes[1]->x() + panes[1]->width() <= d.width());
  Save(d, "setup_dialog.png");

  // ScriptedUi records the message box instead of showing it, so its text and caption can be read
  // from the log.
  QTest::mouseClick(d.InstallButton(), Qt::LeftButton);
  QVERIFY(!ui.Log().empty());
  QCOMPARE(QString::fromStdString(ui.Log().back().text), QString(installer::text::kInstalled));
  QCOMPARE(QString::fromStdString(ui.Log().back().caption), QString("Database Installer"));
  QVERIFY(fs::exists(root / "C51/BIN/Harbrin.dll"));
  // Once installed, Install becomes Reinstall and Uninstall is enabled.
  QCOMPARE(d.InstallButton()->text(), QString("&Reinstall"));
  QVERIFY(d.UninstallButton()->isEnabled());
  QCOMPARE(d.StatusText(), QString(installer::text::kInstalled));
  Save(d, "setup_dialog_installed.png");

  QTest::mouseClick(d.UninstallButton(), Qt::LeftButton);
  QCOMPARE(QString::fromStdString(ui.Log().back().text), QString(installer::text::kUninstalled));
  QVERIFY(!fs::exists(root / "C51/BIN/Harbrin.dll"));
  QCOMPARE(d.InstallButton()->text(), QString("&Install"));
  QVERIFY(!d.UninstallButton()->isEnabled());
}

// A folder with no Keil tree gives one error message and leaves the folder field and Install
// button empty and off. An empty QString, as from a cancelled choice, gives a different error.
void SetupDialogTest::FoldersWithoutKeil() {
  TempDir dir;
  const fs::path kit = MakeKit(dir.Path());
  platform::ScriptedUi ui;
  setup::SetupDialog d(ui, QString::fromStdString((kit / "setup.ini").string()));
  d.show();
  d.ChooseFolder(QString::fromStdString(dir.Str()));
  QCOMPARE(ui.Log().size(), size_t(1));
  QCOMPARE(QString::fromStdString(ui.Log()[0].text), QString("Keil C is not found !"));
  QCOMPARE(ui.Log()[0].icon, platform::Icon::kError);
  QVERIFY(d.Folder()->text().isEmpty());
  QVERIFY(!d.InstallButton()->isEnabled());
  d.ChooseFolder(QString());
  QCOMPARE(QString::fromStdString(ui.Log().back().text), QString("Fail to get directory !"));
  QCOMPARE(ui.Log().back().icon, platform::Icon::kError);
}

// The moc include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SetupDialogTest)
#include "dialog_test.moc"
