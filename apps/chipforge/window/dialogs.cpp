/*
 * Binds toolkit-free dialog models to Qt widgets, with the model as the only holder of state.
 * ModelBinding creates one widget per model control, names it for tests and style sheets, forwards
 * user actions into the model, and re-syncs widgets whenever the model notifies a change.
 * ModelDialog owns a binding and a tick timer that drives the model's Tick. It routes Qt's accept
 * and reject through the model so the model decides when a dialog ends. LayOut then places the
 * created widgets per template.
 */
#include "dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "qt_ui.h"

namespace chipforge::window {

using namespace programmer;

// Allows up to `digits` hex characters in either case, including none; the validator is parented
// to the edit so it is freed with it.
void MakeHexEdit(QLineEdit* edit, int digits) {
  edit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString("[0-9A-Fa-f]{0,%1}").arg(digits)), edit));
  edit->setMaxLength(digits);
}

namespace {

// Object names of the controls, per dialog template: what tests and style sheets find them by.
struct ControlName {
  int templateId;
  int id;
  const char* name;
};
constexpr ControlName kControlNames[] = {
    {dlg::kMain, ctl::kPartList, "partList"}, {dlg::kMain, ctl::kUserDefine, "userDefine"},
    {dlg::kMain, ctl::kWholeChip, "wholeChip"}, {dlg::kMain, ctl::kStartAddress, "startAddress"},
    {dlg::kMain, ctl::kIspList, "ispList"}, {dlg::kMain, ctl::kIapList, "iapList"},
    {dlg::kMain, ctl::kIaplb, "iaplb"}, {dlg::kMain, ctl::kHwwidl, "hwwidl"}, {dlg::kMain, ctl::kHwps, "hwps"},
    {dlg::kMain, ctl::kLoadFile, "loadFile"}, {dlg::kMain, ctl::kSaveTpj, "saveTpj"},
    {dlg::kMain, ctl::kUpdateTarget, "updateTarget"}, {dlg::kMain, ctl::kUpdateProgrammer, "updateProgrammer"},
    {dlg::kMain, ctl::kInsertIsp, "insertIsp"}, {dlg::kMain, ctl::kExit, "exit"},
    {dlg::kMain, ctl::kAutoReload, "autoReload"}, {dlg::kMain, ctl::kStatusPath, "statusPath"},
    {dlg::kMain, ctl::kStatusSize, "statusSize"}, {dlg::kMain, ctl::kStatusChecksum, "statusChecksum"},
    {dlg::kArea, ctl::kAreaAp, "apCode"}, {dlg::kArea, ctl::kAreaIap, "iapData"},
    {dlg::kArea, ctl::kAreaAddress, "address"}, {dlg::kArea, ctl::kOk, "ok"}, {dlg::kArea, ctl::kCancel, "cancel"},
    {dlg::kIsp, ctl::kIspProvided, "provided"}, {dlg::kIsp, ctl::kIspUser, "userDefined"},
    {dlg::kIsp, ctl::kIspPath, "path"}, {dlg::kIsp, ctl::kIspBrowse, "browse"},
    {dlg::kIsp, ctl::kIspInsert, "insert"}, {dlg::kIsp, ctl::kCancel, "cancel"},
    {dlg::kSerial, ctl::kMaxCount, "maxCount"}, {dlg::kSerial, ctl::kEnableSerial, "enableSerial"},
    {dlg::kSerial, ctl::kSerialString, "serialString"}, {dlg::kSerial, ctl::kSerialNumber, "serialNumber"},
    {dlg::kSerial, ctl::kAutoIncrement, "autoIncrement"}, {dlg::kSerial, ctl::kSerialStart, "startAddress"},
    {dlg::kSerial, ctl::kSerialEnd, "endAddress"}, {dlg::kSerial, ctl::kSerialOk, "ok"},
    {dlg::kSerial, ctl::kSerialCancel, "cancel"},
    {dlg::kFirmware, ctl::kFwWarning, "warning"}, {dlg::kFirmware, ctl::kFwMessage, "message"},
    {dlg::kFirmware, ctl::kFwOk, "ok"}, {dlg::kFirmware, ctl::kFwCancel, "cancel"},
    {dlg::kForm, ctl::kFormLoad, "loadTpj"}, {dlg::kForm, ctl::kFormPrint, "print"},
    {dlg::kForm, ctl::kFormPicture, "savePicture"}, {dlg::kForm, ctl::kCancel, "exit"},
    {dlg::kAbout, ctl::kAboutTitle, "title"}, {dlg::kAbout, ctl::kOk, "ok"},
};

// Table entry first; then main-window option boxes get "optionN" by offset, e.g. kOptionBoxFirst +
// 3 gives "option3"; anything else gets "c" followed by its id.
QString ControlObjectName(int templateId, int id) {
  for (const ControlName& n : kControlNames) {
    if (n.templateId == templateId && n.id == id) return n.name;
  }
  if (templateId == dlg::kMain && id >= ctl::kOptionBoxFirst && id < ctl::kOptionBoxFirst + kOptionBoxIds) {
    return QString("option%1").arg(id - ctl::kOptionBoxFirst);
  }
  return QString("c%1").arg(id);
}

}  // namespace

// A kWholeWindow notice resyncs every widget, any other id only that control, and afterChange then
// runs with the same id. The destructor unsubscribes with the stored token so the model stops
// calling a destroyed binding.
ModelBinding::ModelBinding(ViewModel& model) : model_(model) {
  token_ = model_.Subscribe([this](int id) {
    if (id == kWholeWindow) {
      SyncAll();
    } else {
      Sync(id);
    }
    if (afterChange) afterChange(id);
  });
}

ModelBinding::~ModelBinding() { model_.Unsubscribe(token_); }

// Creates widgets only for ids the model lists, all parented to `parent`; hex views and pictures
// get none here and can be added with Adopt. The final SyncAll gives every created widget the
// model's texts and states.
void ModelBinding::CreateAll(QWidget* parent, int templateId) {
  for (int id : model_.ControlIds()) {
    const ControlState& c = model_.Control(id);
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kButton: {
        auto* b = new QPushButton(parent);
        // Auto-default off: only the model's isDefault flag, applied in Sync, makes a button the
        // default.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, b, [this, id] { model_.Click(id); });
        w = b;
        break;
      }
      case ControlKind::kRadio: {
        auto* r = new QRadioButton(parent);
        // The model decides which radio of a group is checked.
        r->setAutoExclusive(false);
        // The model may refuse or alter the change, so the widget is synced back at once; checks,
        // lists and edits do the same.
        QObject::connect(r, &QRadioButton::clicked, r, [this, id](bool on) {
          model_.SetChecked(id, on);
          Sync(id);
        });
        w = r;
        break;
      }
      case ControlKind::kCheck: {
        auto* b = new QCheckBox(parent);
        QObject::connect(b, &QCheckBox::clicked, b, [this, id](bool on) {
          model_.SetChecked(id, on);
          Sync(id);
        });
        w = b;
        break;
      }
      case ControlKind::kList: {
        auto* l = new QComboBox(parent);
        // activated fires only for user choices, not for setCurrentIndex in Sync.
        QObject::connect(l, &QComboBox::activated, l, [this, id](int index) {
          model_.Select(id, index);
          Sync(id);
        });
        w = l;
        break;
      }
      case ControlKind::kEdit: {
        auto* e = new QLineEdit(parent);
        // hexDigits also sets a length; a positive maxLength set after it overrides that length.
        if (c.hexDigits > 0) MakeHexEdit(e, c.hexDigits);
        if (c.maxLength > 0) e->setMaxLength(c.maxLength);
        // textEdited, not textChanged, so Sync's own setText does not echo back into the model.
        QObject::connect(e, &QLineEdit::textEdited, e, [this, id](const QString& t) {
          model_.EditText(id, U(t));
          Sync(id);
        });
        w = e;
        break;
      }
      case ControlKind::kField: {
        auto* e = new QLineEdit(parent);
        e->setReadOnly(true);
        w = e;
        break;
      }
      case ControlKind::kStatus: w = new StatusField(parent); break;
      case ControlKind::kLabel: w = new QLabel(parent); break;
      case ControlKind::kGroup: w = new QGroupBox(parent); break;
      // continue skips naming and recording, so these ids have no widget unless adopted.
      case ControlKind::kHexView:
      case ControlKind::kPicture: continue;
    }
    w->setObjectName(ControlObjectName(templateId, id));
    widgets_[id] = w;
  }
  SyncAll();
}

// Adopted widgets join Sync and SyncAll like created ones; a second call for an id replaces the
// entry.
void ModelBinding::Adopt(int id, QWidget* widget) { widgets_[id] = widget; }

// Null for ids with no widget; Sync then does nothing for them.
QWidget* ModelBinding::Widget(int id) const {
  auto it = widgets_.find(id);
  return it == widgets_.end() ? nullptr : it->second;
}

void ModelBinding::Sync(int id) {
  QWidget* w = Widget(id);
  if (w == nullptr) return;
  const ControlState& c = model_.Control(id);
  // Blocking signals keeps the setters below from firing the clicked, activated or edited
  // handlers, which would feed the model's own state back into it.
  const QSignalBlocker block(w);
  const QString text = Q(c.text);
  // QPushButton is tested before QAbstractButton because it is one; push buttons take the default
  // flag, radios and checks the checked state.
  if (auto* b = dynamic_cast<QPushButton*>(w)) {
    b->setText(text);
    b->setDefault(c.isDefault);
  } else if (auto* b = dynamic_cast<QAbstractButton*>(w)) {
    b->setText(text);
    b->setChecked(c.checked);
  } else if (auto* l = dynamic_cast<QComboBox*>(w)) {
    QStringList items;
    for (const std::string& s : c.items) items << Q(s);
    QStringList shown;
    for (int i = 0; i < l->count(); ++i) shown << l->itemText(i);
    // Items are rebuilt only when their texts differ, so an unchanged list is not cleared on every
    // sync.
    if (shown != items) {
      l->clear();
      l->addItems(items);
    }
    l->setCurrentIndex(c.selected);
  } else if (auto* e = dynamic_cast<QLineEdit*>(w)) {
    // Text is set only when it differs, so syncing after each keystroke leaves the user's cursor
    // alone.
    if (e->text() != text) e->setText(text);
  } else if (auto* s = dynamic_cast<StatusField*>(w)) {
    s->SetText(text);
  } else if (auto* l = dynamic_cast<QLabel*>(w)) {
    l->setText(text);
  } else if (auto* g = dynamic_cast<QGroupBox*>(w)) {
    g->setTitle(text);
  }
  w->setEnabled(c.enabled);
  w->setToolTip(Q(c.toolTip));
  // Only what the model hides is hidden (isHidden: the widget's own flag, not its parent's).
  if (w->isHidden() != !c.visible) w->setVisible(c.visible);
}

void ModelBinding::SyncAll() {
  for (const auto& [id, w] : widgets_) Sync(id);
}

// afterChange is set after CreateAll, so the first SyncAll does not reach OnChange; each timeout
// ticks the model and repaints.
ModelDialog::ModelDialog(QWidget* parent, DialogModel& model)
    : QDialog(parent), model_(model), binding_(model) {
  setWindowTitle(Q(model_.Title()));
  binding_.CreateAll(this, model_.TemplateId());
  binding_.afterChange = [this](int id) { OnChange(id); };
  ticker_ = new QTimer(this);
  connect(ticker_, &QTimer::timeout, this, [this] {
    model_.Tick();
    update();
  });
}

// Runs after every model change: starts the timer when the model asks for a period and it is idle,
// stops it at period 0, and closes with the model's result once the model has ended while shown.
void ModelDialog::OnChange(int id) {
  (void)id;
  if (model_.TickMilliseconds() > 0 && !ticker_->isActive()) ticker_->start(model_.TickMilliseconds());
  if (model_.TickMilliseconds() == 0) ticker_->stop();
  if (model_.Ended() && isVisible()) done(model_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
  update();
}

// If clicking the default button does not end the model, the dialog stays open.
void ModelDialog::accept() {
  // Enter and a programmatic accept press the dialog's default button.
  if (!model_.Ended()) {
    for (int id : model_.ControlIds()) {
      if (model_.Control(id).isDefault && model_.Control(id).kind == ControlKind::kButton) {
        model_.Click(id);
        break;
      }
    }
  }
  if (model_.Ended()) QDialog::done(model_.Accepted() ? QDialog::Accepted : QDialog::Rejected);
}

void ModelDialog::reject() {
  // The frame's close and Escape are the dialog's cancel; the model decides whether it ends.
  if (!model_.Ended()) model_.Click(ctl::kCancel);
  if (model_.Ended()) QDialog::reject();
}

// The timer runs only around exec; exec's own return code is ignored and the result is the model's
// Accepted. A dialog hidden without the model ending stops the loop.
bool ModelDialog::Run() {
  if (model_.TickMilliseconds() > 0) ticker_->start(model_.TickMilliseconds());
  while (!model_.Ended()) {
    exec();
    if (!model_.Ended() && !isVisible()) break;
  }
  ticker_->stop();
  return model_.Accepted();
}

// Places the widgets CreateAll made; templates without a case keep an empty vertical layout.
void ModelDialog::LayOut() {
  auto w = [this](int id) { return binding_.Widget(id); };
  // A leading stretch right-aligns each button row.
  auto buttons = [&](std::initializer_list<int> ids) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (int id : ids) row->addWidget(w(id));
    return row;
  };
  auto* v = new QVBoxLayout(this);
  switch (model_.TemplateId()) {
    case dlg::kArea: {
      setObjectName("areaDialog");
      auto* group = new QGroupBox(Q(model_.Title()));
      auto* g = new QGridLayout(group);
      g->addWidget(w(ctl::kAreaAp), 0, 0, 1, 2);
      g->addWidget(w(ctl::kAreaIap), 1, 0, 1, 2);
      g->addWidget(w(ctl::kLabelAddress), 2, 0);
      g->addWidget(w(ctl::kAreaAddress), 2, 1);
      v->addWidget(group);
      v->addLayout(buttons({ctl::kOk, ctl::kCancel}));
      break;
    }
    case dlg::kIsp: {
      setObjectName("ispDialog");
      // The ISP group is a model control with its own widget, cast and reused here; the area
      // dialog instead makes a new group titled with the dialog title.
      auto* group = static_cast<QGroupBox*>(w(ctl::kIspGroup));
      auto* g = new QGridLayout(group);
      g->addWidget(w(ctl::kIspProvided), 0, 0, 1, 2);
      g->addWidget(w(ctl::kIspUser), 1, 0, 1, 2);
      w(ctl::kIspPath)->setMinimumWidth(320);
      g->addWidget(w(ctl::kIspPath), 2, 0);
      g->addWidget(w(ctl::kIspBrowse), 2, 1);
      v->addWidget(group);
      v->addLayout(buttons({ctl::kIspInsert, ctl::kCancel}));
      break;
    }
    case dlg::kSerial: {
      setObjectName("serialDialog");
      auto* g = new QGridLayout;
      g->addWidget(w(ctl::kLabelMaxCount), 0, 0);
      g->addWidget(w(ctl::kMaxCount), 0, 1);
      auto* serial = new QGroupBox;
      auto* sg = new QGridLayout(serial);
      sg->addWidget(w(ctl::kEnableSerial), 0, 0, 1, 2);
      int row = 1;
      // Label and field pairs fill rows 1-2 and 4-5 of the serial group; row 3 holds the
      // auto-increment check across both columns.
      for (auto [label, field] : {std::pair{ctl::kLabelString, ctl::kSerialString},
                                  std::pair{ctl::kLabelNumber, ctl::kSerialNumber}}) {
        sg->addWidget(w(label), row, 0);
        sg->addWidget(w(field), row++, 1);
      }
      sg->addWidget(w(ctl::kAutoIncrement), row++, 0, 1, 2);
      for (auto [label, field] : {std::pair{ctl::kLabelStart, ctl::kSerialStart},
                                  std::pair{ctl::kLabelEnd, ctl::kSerialEnd}}) {
        sg->addWidget(w(label), row, 0);
        sg->addWidget(w(field), row++, 1);
      }
      v->addLayout(g);
      v->addWidget(serial);
      v->addLayout(buttons({ctl::kSerialOk, ctl::kSerialCancel}));
      break;
    }
    case dlg::kAbout: {
      setObjectName("aboutBox");
      auto* row = new QHBoxLayout;
      auto* icon = new QLabel;
      icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
      row->addWidget(icon, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->addWidget(w(ctl::kAboutTitle));
      texts->addWidget(new QLabel("In-circuit programmer for Talbrex 8051 chips through the OCD ICE adapter."));
      row->addLayout(texts, 1);
      v->addLayout(row);
      v->addLayout(buttons({ctl::kOk}));
      break;
    }
    default: break;
  }
}

}  // namespace chipforge::window
