/*
 * Qt front end of setup. QtUi turns the installer core's messages and questions into modal message
 * boxes, and SetupDialog lays out the folder field, the buttons and a two-pane status bar over one
 * installer::Installer. A folder reaches ChooseFolder from Browse, from typing in the field, or
 * from RunDialog's search of the Wine prefix. ChooseFolder checks it with DetectGeneration, shows
 * the generation's name in the right pane, and calls Refresh, which asks the installer for the
 * install state and sets the Install/Reinstall label and Uninstall. Install and Uninstall run the
 * installer with the registry ChooseRegistry picks, save that registry, report any Tools-menu
 * problem and refresh again, while the installer's status lines reach the left pane through
 * onStatus.
 */
#include "dialog.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "installer/installation.h"
#include "installer/registry_choice.h"
#include "installer/texts.h"
#include "platform/resources/module.h"

namespace setup {

namespace {
// Goes through QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// kError and kStop both become the critical icon; kNone, and any value outside the listed ones,
// leaves the switch and gets NoIcon.
QMessageBox::Icon IconOf(platform::Icon icon) {
  switch (icon) {
    case platform::Icon::kInfo: return QMessageBox::Information;
    case platform::Icon::kWarning: return QMessageBox::Warning;
    case platform::Icon::kError:
    case platform::Icon::kStop: return QMessageBox::Critical;
    case platform::Icon::kQuestion: return QMessageBox::Question;
    case platform::Icon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

// Fixed pixel width of the right-hand pane, which holds the generation name.
constexpr int kSecondPaneWidth = 150;
}  // namespace

// parent_ stays null until RunDialog calls SetParent, so a box raised while the constructor loads
// the script would have no parent window.
void QtUi::Message(const std::string& text, const std::string& caption, platform::Icon icon) {
  QMessageBox box(IconOf(icon), Q(caption), Q(text), QMessageBox::Ok, parent_);
  box.exec();
}

// Only the Yes button counts as consent; No or closing the box returns false.
bool QtUi::Ask(const std::string& text, const std::string& caption, platform::Icon icon) {
  QMessageBox box(IconOf(icon), Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No, parent_);
  return box.exec() == QMessageBox::Yes;
}

SetupDialog::SetupDialog(platform::Ui& ui, const QString& script, QWidget* parent)
    : QDialog(parent), ui_(ui), installer_(ui) {
  setWindowTitle(installer::text::kCaption);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(11, 11, 11, 6);
  body->addWidget(new QLabel(Q(installer::text::kPrompt), this));

  auto* row = new QHBoxLayout;
  folder_ = new QLineEdit(this);
  folder_->setObjectName("keilFolder");  // edit control 1004
  folder_->setMinimumWidth(320);
  browse_ = new QPushButton(tr("&Browse"), this);  // 1003
  browse_->setObjectName("browse");
  row->addWidget(folder_, 1);
  row->addWidget(browse_);
  body->addLayout(row);

  auto* buttons = new QHBoxLayout;
  install_ = new QPushButton(tr("&Install"), this);  // 1000
  install_->setObjectName("install");
  uninstall_ = new QPushButton(tr("&Uninstall"), this);  // 1001
  uninstall_->setObjectName("uninstall");
  exit_ = new QPushButton(tr("E&xit"), this);  // 1002
  exit_->setObjectName("exit");
  buttons->addStretch(1);
  buttons->addWidget(install_);
  buttons->addWidget(uninstall_);
  buttons->addWidget(exit_);
  body->addLayout(buttons);
  layout->addLayout(body);

  statusBar_ = new QStatusBar(this);
  statusBar_->setSizeGripEnabled(false);
  statusPane_ = new QLabel(this);
  generationPane_ = new QLabel(this);
  generationPane_->setFixedWidth(kSecondPaneWidth);
  for (QLabel* pane : {statusPane_, generationPane_}) pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The first pane takes the client area less the second pane's 150 pixels (and the bar's
  // few pixels of spacing).
  statusBar_->addWidget(statusPane_, 1);
  statusBar_->addPermanentWidget(generationPane_);
  layout->addWidget(statusBar_);

  // Both stay disabled until ChooseFolder accepts a folder with a detected generation.
  install_->setEnabled(false);
  uninstall_->setEnabled(false);
  // With no auto-default button, Return pressed in the folder field only ends the edit and presses
  // no button.
  install_->setAutoDefault(false);
  uninstall_->setAutoDefault(false);
  exit_->setAutoDefault(false);
  browse_->setAutoDefault(false);

  auto* about = new QAction(tr("&About Setup..."), this);
  about->setShortcut(QKeySequence::HelpContents);
  // Added to the dialog itself, the action's F1 shortcut works anywhere in it, and with the policy
  // below it appears on a right click.
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  connect(browse_, &QPushButton::clicked, this, &SetupDialog::Browse);
  connect(install_, &QPushButton::clicked, this, &SetupDialog::Install);
  connect(uninstall_, &QPushButton::clicked, this, &SetupDialog::Uninstall);
  connect(exit_, &QPushButton::clicked, this, &QDialog::accept);
  connect(about, &QAction::triggered, this, &SetupDialog::About);
  // A folder typed in is taken as if it had been picked.
  connect(folder_, &QLineEdit::editingFinished, this, [this] {
    // isModified is true only after the user edits, so text put there by setText is not rechecked;
    // the flag is cleared first so a second editingFinished, raised when a message box from
    // ChooseFolder takes focus, does not run it again.
    if (folder_->isModified()) {
      folder_->setModified(false);
      ChooseFolder(folder_->text());
    }
  });
  // trimmed drops surrounding whitespace, such as a trailing newline, so the one-line pane shows
  // no blank tail.
  installer_.onStatus = [this](const std::string& text) {
    QString t = Q(text).trimmed();
    statusPane_->setText(t);
  };

  // Comes after onStatus is set, so any status the load reports already reaches the pane.
  installer_.LoadScript(script.toStdString());
}

QString SetupDialog::StatusText() const { return statusPane_->text(); }
QString SetupDialog::GenerationText() const { return generationPane_->text(); }

void SetupDialog::Browse() {
  QString path = QFileDialog::getExistingDirectory(this, installer::text::kBrowseTitle,
                                                   folder_->text(), QFileDialog::ShowDirsOnly);
  // Only a null string counts as cancelled; an empty but non-null path goes on to ChooseFolder,
  // which reports it as no directory.
  if (path.isNull()) return;  // cancelled
  ChooseFolder(path);
}

void SetupDialog::ChooseFolder(const QString& path) {
  if (path.isEmpty()) {
    ui_.Message(installer::text::kNoDirectory, installer::text::kCaption, platform::Icon::kError);
    folder_->clear();
    return;
  }
  // Native separators mean "C:/x" shows as "C:\x" on Windows; Refresh, Install and Uninstall later
  // read the folder back from this field.
  folder_->setText(QDir::toNativeSeparators(path));
  install_->setEnabled(true);
  // Generation 0 means no installation was recognised; the field is cleared and both buttons
  // disabled so no run can target that folder.
  const int generation = installer::DetectGeneration(path.toStdString());
  if (generation == 0) {
    folder_->clear();
    install_->setEnabled(false);
    uninstall_->setEnabled(false);
    generationPane_->clear();
    ui_.Message(installer::text::kKeilNotFound, installer::text::kCaption, platform::Icon::kError);
    return;
  }
  // The generation's display name goes to the right pane; Refresh then sets the buttons from the
  // install state.
  generationPane_->setText(Q(installer::FindGeneration(generation)->name));
  Refresh();
}

void SetupDialog::Refresh() {
  installer::InstallState state = installer_.RefreshState(folder_->text().toStdString());
  // An unknown state leaves the label and Uninstall as they were.
  if (state == installer::InstallState::kUnknown) return;
  const bool installed = state == installer::InstallState::kInstalled;
  // Reinstall when the database is already present, and Uninstall is usable only then.
  install_->setText(installed ? tr("&Reinstall") : tr("&Install"));
  uninstall_->setEnabled(installed);
}

void SetupDialog::ShowRegistryProblems(const installer::RunResult& r, bool installing) {
  if (r.registryProblems.empty()) return;
  // The heading says written or removed; each problem follows on its own line.
  std::string text = std::string("The Tools-menu entry was not ") +
                     (installing ? "written" : "removed") + ":";
  for (const std::string& p : r.registryProblems) text += "\n" + p;
  ui_.Message(text, installer::text::kCaption, platform::Icon::kWarning);
}

void SetupDialog::Install() {
  const std::string root = folder_->text().toStdString();
  // An empty registryFile_ leaves the choice of registry to ChooseRegistry; a file set through
  // SetRegistryFile keeps the Tools-menu list there.
  installer::RegistryChoice reg = installer::ChooseRegistry(root, registryFile_.toStdString());
  // The run is synchronous on the GUI thread, so the wait cursor is the only sign of work until it
  // returns.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  installer::RunResult r = installer_.Install(root, reg.registry.get(), reg.programRoot);
  QApplication::restoreOverrideCursor();
  // A run that stopped reports nothing more here; registry problems are shown and the state
  // refreshed only after a completed run.
  if (r.completed) {
    // When ChooseRegistry gave no registry, its reason replaces what the run listed; the registry
    // is saved only after the files are done, and a failed save adds its message.
    if (!reg.registry && !reg.problem.empty()) r.registryProblems = {reg.problem};
    if (platform::RegStatus s = reg.Save(); !s.Ok()) r.registryProblems.push_back(s.message);
    ShowRegistryProblems(r, true);
    Refresh();
  }
}

void SetupDialog::Uninstall() {
  const std::string root = folder_->text().toStdString();
  installer::RegistryChoice reg = installer::ChooseRegistry(root, registryFile_.toStdString());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Unlike Install, uninstalling passes no program root.
  installer::RunResult r = installer_.Uninstall(root, reg.registry.get());
  QApplication::restoreOverrideCursor();
  if (r.completed) {
    if (!reg.registry && !reg.problem.empty()) r.registryProblems = {reg.problem};
    if (platform::RegStatus s = reg.Save(); !s.Ok()) r.registryProblems.push_back(s.message);
    ShowRegistryProblems(r, false);
    Refresh();
  }
}

void SetupDialog::About() {
  ui_.Message(std::string("Talbrex 8051 database installer, version ") + HARBRIN_VERSION +
                  "\n\nInstalls the ICE driver, the programmer and the header files into a Keil "
                  "installation and registers them.",
              "About Setup", platform::Icon::kInfo);
}

int RunDialog(int argc, char** argv) {
  QApplication app(argc, argv);
  QtUi ui;
  const QString script =
      QString::fromStdString(installer::DefaultScript(platform::res::OwnModulePath()).string());
  SetupDialog dialog(ui, script);
  // Set after construction, so only boxes shown from here on are parented to the dialog.
  ui.SetParent(&dialog);
  // The usual place of the IDE under Wine, when it is there.
  QString prefix = qEnvironmentVariable("WINEPREFIX", QDir::homePath() + "/.wine");
  // The first name with a detected generation is chosen: if both drive_c/Keil_v5 and drive_c/Keil
  // qualify, Keil_v5 wins.
  for (const char* name : {"Keil_v5", "Keil", "Keil_v4"}) {
    QString candidate = prefix + "/drive_c/" + name;
    if (installer::DetectGeneration(candidate.toStdString()) != 0) {
      dialog.ChooseFolder(candidate);
      break;
    }
  }
  dialog.show();
  // Exit calls accept, which closes the only window and so ends exec.
  return app.exec();
}

}  // namespace setup
