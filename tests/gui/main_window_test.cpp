// The main window on the simulated bench through the real libharbrin.so, offscreen.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <cstdlib>

#include "dialogs.h"
#include "form_dialog.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <fstream>
#include "gui_fixture.h"
#include "platform/instance/instance_lock.h"
#include "programmer/flow_texts.h"
#include "programmer/texts.h"

using namespace gui_test;
using chipforge::window::MainWindow;

namespace {

// The chip type handed to PrepareBench before every test, so each test starts with a fresh chip of
// the part the list names "T5D007".
constexpr uint32_t kT5D007 = 0x05D007;
// The position of T5D007 in the part list; on exit the window stores this number as
// Settings/BodyID, which settingsAreWrittenAtCloseAndReadAtStart checks.
constexpr int kT5D007Index = 59;

// Looks a named child control up by object name and type. A missing control stops the whole run
// through qFatal instead of failing one check, so a renamed control shows at once.
template <class T>
T* Find(QWidget* w, const char* name) {
  T* found = w->findChild<T*>(name);
  if (found == nullptr) qFatal("no control %s", name);
  return found;
}

// Reads the text of one of the window's status fields, found by object name.
QString StatusText(MainWindow* w, const char* name) {
  return Find<chipforge::window::StatusField>(w, name)->Text();
}

// Accepts the file dialog with `path` selected.
std::function<void(QWidget*)> ChooseFile(const std::string& path) {
  // The path is captured by value because the handler runs later, when the dialog opens, after the
  // caller's string may be gone.
  return [path](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    QVERIFY(d != nullptr);
    // Typed into the name field, as a person would.
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name != nullptr);
    name->setText(QString::fromStdString(path));
    // Calling accept by name ends the dialog's modal loop with the typed name as the selection, so
    // the code that opened the dialog carries on.
    QMetaObject::invokeMethod(d, "accept");
  };
}

// Waits, with events running, until the model has recorded a detection, and fails the check if two
// seconds pass first.
void WaitDetected(MainWindow* w) {
  QVERIFY(WaitFor([w] { return w->Model().LastDetection().has_value(); }));
}

// The settings store the tests read the window's saved values from. init clears it, so no test
// sees the paths or part stored by another.
QSettings StoredSettings() { return QSettings("Local AppWizard-Generated Applications", "Chipforge"); }

// Builds n bytes of a fixed pattern, byte i = (i*7+3) mod 256. Bytes 0, 1 and 2 are 3, 10 and 17,
// and byte 37 is 262 mod 256 = 6.
std::vector<uint8_t> Program(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Starts the window on an adapter one firmware version behind the carried image, with the
// bench fault `fault` set to `count`: the offered update is accepted, its dialog's failure text
// lands in `failure` (screenshot `shot`) and the dialog is cancelled. Null when the bench
// refused the setup.
std::unique_ptr<Started> StartFailingUpdate(Modals& modals, QString& failure, const char* fault, uint32_t count,
                                            const char* shot) {
  const auto [major, minor] = CarriedFirmware();
  // Giving the adapter the version one minor step below the carried image makes detection offer an
  // update. If either bench call is refused, no window is started.
  if (!Bench()->SetFirmware(major, static_cast<uint8_t>(minor - 1), 1).ok || !Bench()->SetFault(fault, count).ok) {
    return nullptr;
  }
  // Ok accepts the offered update. The Cancel button becoming visible marks the end of the
  // transfer, and only then is the message read, so `failure` gets the final text and not a
  // progress text.
  modals.Then([&failure, shot](QWidget* d) {
    Find<QPushButton>(d, "ok")->click();
    WhenTrue(d, [d] { return Find<QPushButton>(d, "cancel")->isVisible(); }, [&failure, shot, d] {
      failure = Find<QLabel>(d, "message")->text();
      Shot(d, shot);
      Find<QPushButton>(d, "cancel")->click();
    });
  });
  // A 1 ms device poll lets the window notice the adapter's changes while the transfer runs.
  auto started = Start({}, nullptr, 1);
  // The result of WaitFor is ignored here. The callers compare `failure` themselves, so a timeout
  // shows up as an empty failure text.
  WaitFor([&failure] { return !failure.isEmpty(); });
  return started;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test. It wipes the stored settings and resets the bench to a fresh T5D007
  // with the carried firmware, so no test depends on the ones before it.
  void init() {
    QSettings s = StoredSettings();
    s.clear();
    s.sync();
    PrepareBench(kT5D007);
  }

  void startWithoutStoredBodyId() {
    Modals modals;
    auto s = Start({});
    QVERIFY(s->ok);
    MainWindow* w = s->window.get();
    auto* parts = Find<QComboBox>(w, "partList");
    // With no arguments and nothing stored, the first part is selected and the list stays free to
    // change.
    QCOMPARE(parts->currentIndex(), 0);
    QVERIFY(parts->isEnabled());
    QVERIFY(Find<QPushButton>(w, "loadFile")->isDefault());
    QVERIFY(w->windowTitle().contains(" FW = v"));
    QVERIFY(w->windowTitle().endsWith(") "));
    // Detection runs after the window is up, and the adapter's information enables the
    // off-line download.
    QVERIFY(!Find<QPushButton>(w, "updateProgrammer")->isEnabled());
    WaitDetected(w);
    // A nonzero result is what this test takes as a successful detection.
    QVERIFY(w->Model().LastDetection()->result != 0);
    QVERIFY(Find<QPushButton>(w, "updateProgrammer")->isEnabled());
    QVERIFY(modals.Texts().isEmpty());
  }

  void partStringPreselectsAndFixesThePart() {
    Modals modals;
    const std::string hex = WriteHex("app.hex", Program(300));
    auto s = Start({"t5d007", hex});
    MainWindow* w = s->window.get();
    auto* parts = Find<QComboBox>(w, "partList");
    QCOMPARE(parts->currentText(), QString("T5D007"));
    QVERIFY(!parts->isEnabled());
    QVERIFY(Find<QPushButton>(w, "updateTarget")->isDefault());
    // The file of the command line is loaded at address 0.
    QCOMPARE(StatusText(w, "statusSize"), QString("Size = 300 Bytes"));
    QCOMPARE(StatusText(w, "statusPath"), QString::fromStdString(hex));
    // The first window must be destroyed before the next Start; otherwise its instance lock would
    // make that Start refuse.
    s.reset();

    // An unknown part name leaves the list on its first entry and enabled, even with a file
    // argument.
    s = Start({"NOSUCHPART", "x.hex"});
    parts = Find<QComboBox>(s->window.get(), "partList");
    QCOMPARE(parts->currentIndex(), 0);
    QVERIFY(parts->isEnabled());
  }

  void secondInstanceIsRefused() {
    auto first = Start({});
    QVERIFY(first->ok);
    // The second Start runs while the first still holds the instance lock. Its refusal is recorded
    // in its scripted UI as exactly one message, not shown.
    auto second = Start({});
    QVERIFY(!second->ok);
    QCOMPARE(second->startUi.Log().size(), size_t{1});
    QCOMPARE(second->startUi.Log()[0].text, std::string("There is another application running"));
    QCOMPARE(second->startUi.Log()[0].caption, std::string("Error"));
    // The lock goes with the process (or the first window's App); a stale file never blocks.
    const std::string lockPath = first->app->LockPath();
    first.reset();
    // Once the first window and its App are gone, the same lock path can be acquired again.
    QVERIFY(platform::InstanceLock::Acquire(lockPath).has_value());
  }

  void loadHexThroughTheDialogs() {
    Modals modals;
    auto s = Start({});
    MainWindow* w = s->window.get();
    // setCurrentText does not emit activated, which Qt emits only on a user's choice. The signal
    // is raised by hand so the window runs its part-change handling.
    Find<QComboBox>(w, "partList")->setCurrentText("T5D007");
    emit Find<QComboBox>(w, "partList")->activated(Find<QComboBox>(w, "partList")->currentIndex());
    WaitDetected(w);
    const std::vector<uint8_t> bytes = Program(1000);
    const std::string hex = WriteHex("blink.hex", bytes);
    // Handlers are used in the order dialogs open: Load File first opens the area dialog, then the
    // file dialog.
    modals.Then([](QWidget* d) {
      Shot(d, "dialog-select-area");
      // "IAP (Data)" enables the address; "AP (Code)" loads at 0.
      auto* iap = Find<QRadioButton>(d, "iapData");
      auto* address = Find<QLineEdit>(d, "address");
      QVERIFY(!address->isEnabled());
      QCOMPARE(address->text(), QString("F000"));
      iap->click();
      QVERIFY(address->isEnabled());
      QTest::keyClicks(address, "xyz");  // not hexadecimal: refused
      QCOMPARE(address->text(), QString("F000"));
      Find<QRadioButton>(d, "apCode")->click();
      qobject_cast<QDialog*>(d)->accept();
    });
    modals.Then([hex](QWidget* d) {
      // Wide enough for whole columns; every spelling of a HEX file is offered.
      auto* dialog = qobject_cast<QFileDialog*>(d);
      QVERIFY(dialog != nullptr);
      QVERIFY(dialog->width() >= 800);
      QVERIFY(dialog->nameFilters().join(' ').contains("*.ihex"));
      auto* tree = d->findChild<QTreeView*>("treeView");
      QVERIFY(tree != nullptr);
      QCOMPARE(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
      Shot(d, "dialog-open-file");
      ChooseFile(hex)(d);
    });
    Find<QPushButton>(w, "loadFile")->click();
    // No handler left means both dialogs opened, in the expected order.
    QVERIFY(!modals.Pending());
    // The checksum shown is the byte sum kept to its low 16 bits as four upper-case hex digits.
    // For example, a sum of 0x1ABCD shows as "ABCD".
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    QCOMPARE(StatusText(w, "statusSize"), QString("Size = 1000 Bytes"));
    QCOMPARE(StatusText(w, "statusChecksum"), QString("Checksum = 0x%1").arg(QString("%1").arg(sum & 0xFFFF, 4, 16, QChar('0')).toUpper()));
    QCOMPARE(w->HexView()->Length(), size_t{1000});
    // The chosen path is stored as LoadPath straight away, not only at close.
    QCOMPARE(StoredSettings().value("Settings/LoadPath").toString(), QString::fromStdString(hex));
    Shot(w, "main-window");
  }

  void optionBoxesChangeTheOptionBytes() {
    Modals modals;
    auto s = Start({"T5D007", "none"});
    MainWindow* w = s->window.get();
    auto* lock = Find<QCheckBox>(w, "option0");
    QCOMPARE(lock->text(), QString("LOCK"));
    QVERIFY(!lock->toolTip().isEmpty());
    // LOCK is bit 0x01 of option byte 0. One click flips exactly that bit, and a second click
    // restores the byte.
    const uint8_t before = w->Work().part.Options()[0];
    lock->click();
    QCOMPARE(uint8_t(w->Work().part.Options()[0] ^ before), uint8_t{0x01});
    lock->click();
    QCOMPARE(w->Work().part.Options()[0], before);

    // The IAPLB field shows its whole value, and boxes the part has no bit for are not shown.
    auto* iaplb = Find<QLineEdit>(w, "iaplb");
    QCOMPARE(iaplb->text(), QString::fromStdString(w->Work().part.IaplbText()));
    // The 8 pixels leave room for the field's frame, so the whole text fits inside.
    QVERIFY(iaplb->fontMetrics().horizontalAdvance(iaplb->text()) + 8 <= iaplb->width());
    // This part has a bit for box 10 but none for box 11, so box 11 has no label and is hidden.
    QCOMPARE(Find<QCheckBox>(w, "option11")->text(), QString());
    QVERIFY(!Find<QCheckBox>(w, "option11")->isVisible());
    QVERIFY(Find<QCheckBox>(w, "option10")->isVisible());
  }

  void updateTargetProgramsTheBench() {
    Modals modals;
    const std::vector<uint8_t> bytes = Program(700);
    const std::string hex = WriteHex("prog.hex", bytes);
    auto s = Start({"T5D007", hex});
    MainWindow* w = s->window.get();
    WaitDetected(w);
    // The part's defaults turn LOCK on: the window says so first, and Cancel is its default.
    Find<QPushButton>(w, "updateTarget")->click();
    QCOMPARE(modals.Texts(), QStringList{programmer::WindowModel::kLockWarningText});
    modals.Clear();
    // Two answers are queued: one for the LOCK warning and one for the result message that follows
    // a successful update.
    modals.ThenAnswer(QMessageBox::Ok);
    modals.ThenAnswer(QMessageBox::Ok);
    Find<QPushButton>(w, "updateTarget")->click();
    QCOMPARE(modals.Texts(), (QStringList{programmer::WindowModel::kLockWarningText, "Update Target ok !"}));
    QCOMPARE(modals.Captions().last(), QString("Pass !"));
    // The progress reached 100. Afterwards the path field drops its progress (-1) and shows the
    // file path again.
    QCOMPARE(w->Model().HighestPercent(), 100);
    QCOMPARE(Find<chipforge::window::StatusField>(w, "statusPath")->Percent(), -1);
    QCOMPARE(StatusText(w, "statusPath"), QString::fromStdString(hex));
    // The chip holds the program (read while the window still holds the adapter? no: the
    // bench's own view of the stored flash after the window lets go).
    w->Flow().driver.iceCloseDevice();
    const std::vector<uint8_t> flash = Bench()->ReadFlash();
    // Only the program's 700 bytes are compared, from the start of the flash. This assumes the
    // flash is at least that long.
    QVERIFY(std::equal(bytes.begin(), bytes.end(), flash.begin()));
  }

  void unplugAndPlugChangeUpdateProgrammer() {
    Modals modals;
    auto s = Start({});
    MainWindow* w = s->window.get();
    WaitDetected(w);
    auto* button = Find<QPushButton>(w, "updateProgrammer");
    QVERIFY(button->isEnabled());
    // The window keeps the adapter open; pulling it on the bench needs it let go first.
    w->Flow().driver.iceCloseDevice();
    QVERIFY(Bench()->SetPlugged(false).ok);
    // The poll sees the adapter gone and disables the off-line download.
    w->PollDevices();
    QVERIFY(!button->isEnabled());
    // With the detection forgotten, has_value after the next poll proves that plugging in
    // triggered a fresh detection.
    w->Model().ForgetDetection();
    QVERIFY(Bench()->SetPlugged(true).ok);
    w->PollDevices();
    QVERIFY(w->Model().LastDetection().has_value());
    QVERIFY(button->isEnabled());
  }

  void settingsAreWrittenAtCloseAndReadAtStart() {
    Modals modals;
    auto s = Start({});
    MainWindow* w = s->window.get();
    auto* parts = Find<QComboBox>(w, "partList");
    parts->setCurrentText("T5D007");
    emit parts->activated(parts->currentIndex());
    Find<QCheckBox>(w, "option0")->click();  // LOCK
    const uint8_t locked = w->Work().part.Options()[0];
    // Closing through Exit is what writes the settings checked below.
    Find<QPushButton>(w, "exit")->click();
    QVERIFY(!w->isVisible());
    QCOMPARE(StoredSettings().value("Settings/BodyID").toInt(), kT5D007Index);
    // The option bytes are stored as one 9-byte array under pOR.
    QCOMPARE(StoredSettings().value("Settings/pOR").toByteArray().size(), 9);
    s.reset();
    s = Start({});
    QCOMPARE(Find<QComboBox>(s->window.get(), "partList")->currentText(), QString("T5D007"));
    // Without any argument, the new window takes both the part and the LOCK change from the stored
    // settings.
    QCOMPARE(s->window->Work().part.Options()[0], locked);
  }


  void saveTpjShowsTheFormWhichPrintsAndSavesAPicture() {
    Modals modals;
    auto s = Start({"T5D007", WriteHex("form.hex", Program(512))});
    MainWindow* w = s->window.get();
    w->SetOpenSavedPictures(false);
    const std::string tpj = (TempDir() + "/release.tpj").toStdString();
    const std::string pdf = (TempDir() + "/form.pdf").toStdString();
    const std::string bmp = (TempDir() + "/form.bmp").toStdString();
    // The first handler answers the save dialog with the TPJ path. The second takes the form
    // dialog that follows it.
    modals.Then(ChooseFile(tpj));
    QString formText;
    QSize pictureSize;
    modals.Then([&](QWidget* d) {
      auto* form = dynamic_cast<chipforge::window::FormDialog*>(d);
      QVERIFY(form != nullptr);
      formText = form->FormText();
      Shot(d, "dialog-tpj-form");
      pictureSize = form->Picture().size();
      // "Print" without a printer writes a PDF; "Save Picture" a BMP.
      modals.Then(ChooseFile(pdf));
      Find<QPushButton>(d, "print")->click();
      modals.Then(ChooseFile(bmp));
      Find<QPushButton>(d, "savePicture")->click();
      form->reject();
    });
    Find<QPushButton>(w, "saveTpj")->click();
    QVERIFY(WaitFor([&] { return !formText.isEmpty(); }));
    QVERIFY(formText.contains("release.tpj"));
    QVERIFY(formText.contains("No used"));
    QVERIFY(formText.contains(QRegularExpression("TPJ Save Time   20\\d\\d-\\d+-\\d+ ")));
    QVERIFY(formText.contains("T5D007"));
    QFile pdfFile(QString::fromStdString(pdf));
    QVERIFY(pdfFile.open(QIODevice::ReadOnly));
    const QByteArray pdfBytes = pdfFile.readAll();
    // Each spelling counts "/Type /Page" followed by a newline, a return, ">>" or a space, so
    // "/Type /Pages" is not counted. The PDF must hold exactly one page.
    QCOMPARE(pdfBytes.count("/Type /Page\n") + pdfBytes.count("/Type /Page\r") + pdfBytes.count("/Type /Page>>") +
                 pdfBytes.count("/Type /Page "),
             1);
    QImage picture;
    QVERIFY(picture.load(QString::fromStdString(bmp), "BMP"));
    // The saved BMP has the size of the picture the form built.
    QCOMPARE(picture.size(), pictureSize);
    QCOMPARE(StoredSettings().value("Settings/TpjSavePath").toString(), QString::fromStdString(tpj));
  }

  void formRejectsADamagedProjectWithoutTouchingTheWindow() {
    Modals modals;
    auto s = Start({"T5D007", WriteHex("keep.hex", Program(64))});
    MainWindow* w = s->window.get();
    const std::string bad = (TempDir() + "/bad.tpj").toStdString();
    std::ofstream(bad) << "not a project at all, just text";
    const std::vector<uint8_t> before = w->Work().buffer.data;
    // The form model is built straight on the window, so Show can be given the damaged file
    // without any dialog in between. Its one error message still reaches Modals.
    chipforge::window::QtUi ui(w);
    programmer::FormDialogModel form(*w, ui, *s->app->GetServices().records, "T5D007");
    QVERIFY(!form.Show(bad));
    QCOMPARE(modals.Texts().size(), 1);
    // Either of the two texts is accepted as the refusal.
    QVERIFY(modals.Texts()[0] == QString::fromStdString(programmer::Text(2002)) ||
            modals.Texts()[0] == QString::fromStdString(programmer::Text(2000)));
    QCOMPARE(w->Work().buffer.data, before);
    QCOMPARE(Find<QComboBox>(w, "partList")->currentText(), QString("T5D007"));
  }

  void insertIspCodeChangesOptionsAndBuffer() {
    Modals modals;
    auto s = Start({"T5D007", WriteHex("ap.hex", Program(256))});
    MainWindow* w = s->window.get();
    // Bit 0x08 of option byte 0 is HWBS, and the part's defaults have it set.
    const uint8_t hwbsBefore = w->Work().part.Options()[0] & 0x08;
    QVERIFY(hwbsBefore != 0);
    modals.Then([](QWidget* d) {
      Shot(d, "dialog-insert-isp");
      QVERIFY(!Find<QPushButton>(d, "browse")->isEnabled());
      Find<QPushButton>(d, "insert")->click();
    });
    Find<QPushButton>(w, "insertIsp")->click();
    QVERIFY(!modals.Pending());
    QCOMPARE(w->Work().part.Options()[0] & 0x08, 0);  // HWBS: boot from ISP
    // After the insertion the hex view spans the full 0x10000 bytes.
    QCOMPARE(w->HexView()->Length(), size_t{0x10000});
    QVERIFY(w->Work().buffer.ispCodeLength > 0);
    QVERIFY(Find<QComboBox>(w, "ispList")->currentIndex() > 0);

    // A user file larger than the largest ISP memory is refused and changes nothing.
    const std::string big = WriteHex("big.hex", Program(0x1E01));
    // The options are collected from the controls first, so this snapshot matches the values the
    // Insert button works from. Comparing it afterwards then shows that the refusal changed
    // nothing.
    w->Work().part.ControlsToOptions();  // what every button collects first
    const auto options = w->Work().part.Options();
    const std::vector<uint8_t> buffer = w->Work().buffer.data;
    // The file dialog for a user-defined image opens from inside the insert dialog, so its handler
    // is queued there, before Browse is clicked.
    modals.Then([big, &modals](QWidget* d) {
      modals.Then(ChooseFile(big));
      Find<QRadioButton>(d, "userDefined")->click();
      Find<QPushButton>(d, "browse")->click();
      QCOMPARE(Find<QLineEdit>(d, "path")->text(), QString::fromStdString(big));
      Find<QPushButton>(d, "insert")->click();
    });
    Find<QPushButton>(w, "insertIsp")->click();
    QVERIFY(WaitFor([&] { return !modals.Texts().isEmpty(); }));
    QVERIFY(modals.Texts().last().startsWith(QString::fromStdString(programmer::Text(1122))));
    QVERIFY(w->Work().part.Options() == options);
    QCOMPARE(w->Work().buffer.data, buffer);
    // The chosen ISP path is stored even though the file was refused.
    QCOMPARE(StoredSettings().value("Settings/IspPath").toString(), QString::fromStdString(big));
  }

  void offlineJobIsStoredAndRunsOnTheBenchWithSerialNumbers() {
    Modals modals;
    auto s = Start({"T5D007", WriteHex("job.hex", Program(400))});
    MainWindow* w = s->window.get();
    WaitDetected(w);
    QVERIFY(Find<QPushButton>(w, "updateProgrammer")->isEnabled());
    modals.Then([](QWidget* d) {
      auto* max = Find<QLineEdit>(d, "maxCount");
      max->clear();
      QTest::keyClicks(max, "70000");  // above 65530: snaps back
      QCOMPARE(max->text(), QString("65530"));
      max->clear();
      QTest::keyClicks(max, "65530");  // the limit itself stands
      QCOMPARE(max->text(), QString("65530"));
      max->clear();
      QTest::keyClicks(max, "25");
      QVERIFY(!Find<QLineEdit>(d, "serialString")->isEnabled());
      Find<QCheckBox>(d, "enableSerial")->click();
      auto* text = Find<QLineEdit>(d, "serialString");
      QTest::keyClicks(text, "ABCDEFGHIJKLMNOP");  // twelve characters at most
      QCOMPARE(text->text(), QString("ABCDEFGHIJKL"));
      text->clear();
      QTest::keyClicks(text, "LOT42");
      auto* number = Find<QLineEdit>(d, "serialNumber");
      number->clear();
      QTest::keyClicks(number, "123456789");  // eight hexadecimal digits at most
      QCOMPARE(number->text(), QString("12345678"));
      number->clear();
      QTest::keyClicks(number, "1000");
      Find<QCheckBox>(d, "autoIncrement")->click();
      auto* start = Find<QLineEdit>(d, "startAddress");
      start->clear();
      // "FFFFF" is past flash size - 16, so the start snaps to 0000FFF0. The end address always
      // follows as start + 15; for example 8000 gives 0000800F.
      QTest::keyClicks(start, "FFFFF");  // beyond flash size - 16: snaps back
      QCOMPARE(start->text(), QString("0000FFF0"));
      QCOMPARE(Find<QLineEdit>(d, "endAddress")->text(), QString("0000FFFF"));
      start->clear();
      QTest::keyClicks(start, "FFF0");  // flash size - 16 itself stands
      QCOMPARE(start->text(), QString("FFF0"));
      start->clear();
      QTest::keyClicks(start, "8000");
      QCOMPARE(Find<QLineEdit>(d, "endAddress")->text(), QString("0000800F"));
      Shot(d, "dialog-serial");
      Find<QPushButton>(d, "ok")->click();
    });
    modals.ThenAnswer(QMessageBox::Ok);
    Find<QPushButton>(w, "updateProgrammer")->click();
    QCOMPARE(modals.Texts(), QStringList{"Update Programmer ok !"});
    // The typed maximum of 25 reaches the window's serial settings.
    QCOMPARE(w->Work().serial.maxCount, uint16_t{25});
    // The adapter programs chips on its own, numbering them.
    w->Flow().driver.iceCloseDevice();
    sim::OfflineRunResult first = Bench()->RunOfflineJob();
    QVERIFY2(first.status.ok, first.status.message.c_str());
    // The serial number is read as hex: "1000" is 0x1000 for the first chip. Auto increment gives
    // 0x1001 to the second.
    QCOMPARE(first.serialWritten, 0x1000u);
    sim::OfflineRunResult second = Bench()->RunOfflineJob();
    QCOMPARE(second.serialWritten, 0x1001u);
    const std::vector<uint8_t> flash = Bench()->ReadFlash();
    // The serial string is written to the flash at the start address 0x8000.
    QCOMPARE(std::string(flash.begin() + 0x8000, flash.begin() + 0x8005), std::string("LOT42"));
  }


  void firmwareUpdateFromAnOlderVersionRunsOnTheWorker() {
    const auto [major, minor] = CarriedFirmware();
    // The check minor > 0 keeps minor - 1 from wrapping below zero.
    QVERIFY(minor > 0);
    QVERIFY(Bench()->SetFirmware(major, static_cast<uint8_t>(minor - 1), 1).ok);
    // A USB-like pace for the loader's reports, so that the window's device polls see the
    // loader come and go (about a quarter of a second).
    QVERIFY(Bench()->SetLatency(1500).ok);
    Modals modals;
    int highest = -1;
    // The handler checks the update dialog and accepts it. Ok hides once the transfer starts.
    modals.Then([&](QWidget* d) {
      Shot(d, "dialog-firmware-update");
      // The band's font is one the system has, bold and narrow, never a stand-in symbol face.
      const QFont band = Find<QLabel>(d, "warning")->font();
      QVERIFY(QFontDatabase::families().contains(band.family(), Qt::CaseInsensitive));
      QVERIFY(band.bold());
      QCOMPARE(band.stretch(), int(QFont::Condensed));
      QCOMPARE(Find<QLabel>(d, "message")->text(), QString::fromStdString(programmer::Text(1131)));
      Find<QPushButton>(d, "ok")->click();
      QVERIFY(!Find<QPushButton>(d, "ok")->isVisible());
    });
    auto s = Start({}, nullptr, 1);
    MainWindow* w = s->window.get();
    // Each check also records the highest progress the path field has shown while waiting.
    QVERIFY(WaitFor([&] {
      highest = std::max(highest, Find<chipforge::window::StatusField>(w, "statusPath")->Percent());
      return !modals.Texts().isEmpty();
    }));
    QCOMPARE(modals.Texts(), QStringList{"ICE adapter is upgraded !"});
    QCOMPARE(modals.Captions(), QStringList{"Pass !"});
    QCOMPARE(w->Model().HighestPercent(), 100);
    QCOMPARE(Find<chipforge::window::StatusField>(w, "statusPath")->Percent(), -1);
    // The latency is set back to zero so the snapshot and the polls below run at full speed.
    QVERIFY(Bench()->SetLatency(0).ok);
    const sim::BenchSnapshot after = Bench()->Snapshot();
    QCOMPARE(after.firmware.major, major);
    QCOMPARE(after.firmware.minor, minor);
    // The adapter went through its loader and back, as the device events told the window.
    QVERIFY(WaitFor([&] {
      w->PollDevices();
      for (const auto& e : w->DeviceLog()) {
        if (!e.arrived && e.device.productId == 0x030B) return true;
      }
      return false;
    }));
    bool loaderArrived = false;
    for (const auto& e : w->DeviceLog()) loaderArrived |= e.arrived && e.device.productId == 0x030B;
    QVERIFY(loaderArrived);
  }

  void firmwareUpdateCutShortCanBeRetriedFromTheLoader() {
    const uint8_t minor = CarriedFirmware().second;
    Modals modals;
    QString failure;
    // The loader refuses the first feature report: the start of the transfer.
    auto s = StartFailingUpdate(modals, failure, "refuse-feature", 1, "dialog-firmware-failed");
    QVERIFY(s != nullptr);
    MainWindow* w = s->window.get();
    QCOMPARE(failure, QString(programmer::kFirmwareTransferFailedText));
    QVERIFY(WaitFor([&] { return w->Model().LastDetection().has_value(); }));
    // After the failed transfer, detection has run again and the bench is still in loader mode.
    QVERIFY(Bench()->Snapshot().mode == sim::AdapterMode::kLoader);
    // A retry finds the adapter waiting in its loader and finishes the update.
    modals.Then([](QWidget* d) { Find<QPushButton>(d, "ok")->click(); });
    // Running detection again finds the loader and offers the update, which the handler queued
    // above accepts.
    w->Model().Detect(false);
    QVERIFY(WaitFor([&] { return !modals.Texts().isEmpty(); }));
    QCOMPARE(modals.Texts(), QStringList{"ICE adapter is upgraded !"});
    QCOMPARE(Bench()->Snapshot().firmware.minor, minor);
  }

  void firmwareUpdateUnpluggedMidTransferIsRetriedWhenPluggedBack() {
    const uint8_t minor = CarriedFirmware().second;
    Modals modals;
    QString failure;
    // The adapter is pulled about halfway through the image's feature reports.
    auto s = StartFailingUpdate(modals, failure, "unplug-at-feature", 100, "dialog-firmware-unplugged");
    QVERIFY(s != nullptr);
    MainWindow* w = s->window.get();
    QCOMPARE(failure, QString(programmer::kFirmwareTransferFailedText));
    // The window lives on with nothing running, and no further message came up.
    QVERIFY(WaitFor([&] { return !w->Flow().busy && QApplication::activeModalWidget() == nullptr; }));
    QVERIFY(w->isVisible());
    QVERIFY(modals.Texts().isEmpty());
    QCOMPARE(Find<chipforge::window::StatusField>(w, "statusPath")->Percent(), -1);
    const sim::BenchSnapshot pulled = Bench()->Snapshot();
    QVERIFY(!pulled.plugged);
    // Pulled by the fault, in the middle of the image's data reports (64 bytes each).
    QCOMPARE(pulled.faults.unplugAtFeature, 0u);
    // More than 150 reports of 64 bytes means the image exceeds 9600 bytes. The 100th report
    // therefore falls inside the transfer, not at its end.
    QVERIFY(s->app->GetServices().firmware.size() / 64 > 150);
    QCOMPARE(pulled.firmware.minor, static_cast<uint8_t>(minor - 1));

    // Plugged back, the old firmware runs; the window's device handling finds it, offers the
    // update again, and this time it goes through.
    modals.Then([](QWidget* d) { Find<QPushButton>(d, "ok")->click(); });
    // The test only plugs the adapter back in. Finding it and offering the update is left to the
    // window's own device polling.
    QVERIFY(Bench()->SetPlugged(true).ok);
    QVERIFY(WaitFor([&] { return !modals.Texts().isEmpty(); }));
    QCOMPARE(modals.Texts(), QStringList{"ICE adapter is upgraded !"});
    QCOMPARE(Bench()->Snapshot().firmware.minor, minor);
    // And the adapter serves the window as before.
    QVERIFY(WaitFor([&] { return !w->Flow().busy; }));
    w->Model().ForgetDetection();
    QVERIFY(w->Model().Detect(false) != 0);
    QVERIFY(w->Model().LastDetection()->firmwareMatched);
    QVERIFY(Find<QPushButton>(w, "updateProgrammer")->isEnabled());
  }

  void oneArgumentStartUpdatesAndEnds() {
    const auto [major, minor] = CarriedFirmware();
    QVERIFY(Bench()->SetFirmware(major, static_cast<uint8_t>(minor - 1), 1).ok);
    Modals modals;
    modals.Then([](QWidget* d) { Find<QPushButton>(d, "ok")->click(); });
    // With the single argument "1", the window runs the firmware update and then closes itself.
    // The wait therefore checks both the message and the window being hidden.
    auto s = Start({"1"}, nullptr, 1);
    MainWindow* w = s->window.get();
    // No part preselection and no file from the single argument.
    QVERIFY(Find<QComboBox>(w, "partList")->isEnabled());
    QVERIFY(WaitFor([&] { return !modals.Texts().isEmpty() && !w->isVisible(); }));
    QCOMPARE(modals.Texts(), QStringList{"ICE adapter is upgraded !"});
  }


  void textsFollowTheLanguage() {
    // Chinese locales map to index 1; others, such as German, map to 0.
    QCOMPARE(programmer::LanguageIndexForLocale("zh_CN.UTF-8"), 1);
    QCOMPARE(programmer::LanguageIndexForLocale("de_DE.UTF-8"), 0);
    // The language is set before Start so the window builds its texts in Chinese.
    programmer::SetLanguageIndex(1);
    Modals modals;
    auto s = Start({});
    MainWindow* w = s->window.get();
    const QString chinese = Find<QPushButton>(w, "loadFile")->text();
    // The Chinese texts need a font with the glyphs, or they show as boxes.
    QVERIFY(!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
    WaitDetected(w);
    Shot(w, "main-window-chinese");
    s.reset();
    // The language is reset before the comparison, so a failed check cannot leave Chinese texts
    // for the tests that follow.
    programmer::SetLanguageIndex(0);
    QCOMPARE(chinese, QString::fromUtf8("载入文件"));
    s = Start({});
    QCOMPARE(Find<QPushButton>(s->window.get(), "loadFile")->text(), QString("Load File"));
  }

  void autoReloadLoadsTheFileAgainOnActivation() {
    Modals modals;
    const std::string hex = WriteHex("reload.hex", Program(100));
    auto s = Start({"T5D007", hex});
    MainWindow* w = s->window.get();
    QCOMPARE(StatusText(w, "statusSize"), QString("Size = 100 Bytes"));
    Find<QCheckBox>(w, "autoReload")->click();
    WriteHex("reload.hex", Program(200));
    // The activation event is sent directly, so the window's reload check runs without relying on
    // the platform to deliver it.
    QEvent activate(QEvent::ActivationChange);
    w->activateWindow();
    QApplication::sendEvent(w, &activate);
    // The status now shows the new file's 200 bytes, so the file was read again.
    QVERIFY(WaitFor([&] { return StatusText(w, "statusSize") == "Size = 200 Bytes"; }));
  }

  void aboutBoxShowsTheProgramTitle() {
    Modals modals;
    QString title;
    modals.Then([&](QWidget* d) {
      Shot(d, "dialog-about");
      title = Find<QLabel>(d, "title")->text();
      Find<QPushButton>(d, "ok")->click();
    });
    auto s = Start({});
    Find<QToolButton>(s->window.get(), "about")->click();
    // The title matches the program's text 102.
    QCOMPARE(title, QString::fromStdString(programmer::Text(102)));
  }

  void escapeNeverCloses() {
    Modals modals;
    auto s = Start({});
    // Escape on the main window leaves it open.
    QTest::keyClick(s->window.get(), Qt::Key_Escape);
    QVERIFY(s->window->isVisible());
  }
};

int main(int argc, char** argv) {
  // mkdtemp fills in the XXXXXX in place, so the template must be a writable array. The directory
  // becomes the root for the bench, the config and the runtime files.
  char base[] = "/tmp/chipforge-gui-XXXXXX";
  const std::string dir = mkdtemp(base);
  // All of this is set before QApplication exists, so the offscreen platform and the simulated
  // adapter apply from the start. XDG_CONFIG_HOME sends QSettings into the temporary tree.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("HARBRIN_ADAPTER", "sim", 1);
  setenv("HARBRIN_SIM_DIR", (dir + "/sim").c_str(), 1);
  setenv("HARBRIN_NO_WAIT", "1", 1);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("CHIPFORGE_LANG", "en", 1);
  // Every test starts in English; textsFollowTheLanguage restores this after it switches to
  // Chinese.
  programmer::SetLanguageIndex(0);
  QApplication app(argc, argv);
  MainWindowTest t;
  const int rc = QTest::qExec(&t, argc, argv);
  // The temporary tree is removed after all tests have run.
  std::filesystem::remove_all(dir);
  return rc;
}

#include "main_window_test.moc"
