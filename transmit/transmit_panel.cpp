#include "transmit/transmit_panel.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "transmit/tx_editor_keys.h"
#include "widgets/named.h"
#include "widgets/string_grid.h"

namespace {

const QColor kUnderline(255, 0, 0);
// The FD box holds 64 bytes of two digits and a blank each, with room for
// a few extra blanks typed between them.
constexpr int FdBoxChars = 4 * MaxFdLen;
// The underline runs this far below the top of the current line's row (4
// pixels above the bottom of a 20-pixel row).
constexpr int UnderlineY = 16;
// The box's own range, wider than any period typed into 4 characters, so
// that Qt takes every typed value and the rules decide.
constexpr int PeriodTypedLow = -999;
constexpr int PeriodTypedHigh = 9999;

QFont EditorFont(const char* family, QFont::StyleHint hint) {
  return NamedFont(family, hint, ConsoleFontPx, true);
}

QString FromView(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

int VirtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_End:
      return TxKeyEnd;
    case Qt::Key_Home:
      return TxKeyHome;
    case Qt::Key_Left:
      return TxKeyLeft;
    case Qt::Key_Up:
      return TxKeyUp;
    case Qt::Key_Right:
      return TxKeyRight;
    case Qt::Key_Down:
      return TxKeyDown;
    case Qt::Key_Delete:
      return TxKeyDelete;
    default:
      return TxKeyOther;
  }
}

// The character a key types. Shortcuts (Ctrl+V and the like) count as the
// control characters they are, and a key that types nothing as one too, so
// the rules drop them.
char TypedChar(const QKeyEvent* e) {
  constexpr char kControl = '\x01';
  if (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return kControl;
  const QString t = e->text();
  if (t.size() != 1 || t[0].unicode() > 0x7F) return kControl;
  return static_cast<char>(t[0].unicode());
}

}  // namespace

// ---------------------------------------------------------------------------
// Fields

TTxField::TTxField(const QString& text, bool selectOnFocus)
    : QLineEdit(text), selectOnFocus_(selectOnFocus) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setDragEnabled(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

void TTxField::keyPressEvent(QKeyEvent* e) {
  if (OnKey && OnKey(e)) {
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TTxField::mousePressEvent(QMouseEvent* e) {
  // Only the left button places the caret; the middle one would paste.
  if (e->button() == Qt::LeftButton) QLineEdit::mousePressEvent(e);
  if (OnMouseDownUp) OnMouseDownUp();
}

void TTxField::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) QLineEdit::mouseReleaseEvent(e);
  if (OnMouseDownUp) OnMouseDownUp();
}

void TTxField::mouseMoveEvent(QMouseEvent* e) {
  QLineEdit::mouseMoveEvent(e);
  deselect();  // no selecting by dragging
}

void TTxField::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  if (selectOnFocus_) {
    selectAll();
  } else {
    deselect();
  }
}

TPeriodBox::TPeriodBox() {
  setRange(PeriodTypedLow, PeriodTypedHigh);
  setSingleStep(PeriodStep);
  lineEdit()->setMaxLength(PeriodBoxChars);
  connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
    if (!TextIsNumber() && OnNoNumber) OnNoNumber();
  });
}

bool TPeriodBox::TextIsNumber() const {
  bool ok = false;
  lineEdit()->text().toInt(&ok);
  return ok;
}

void TPeriodBox::stepBy(int steps) {
  // A typed 5 then the up arrow gives 15: the typed value counts first.
  if (OnCommit) OnCommit();
  setValue(PeriodArrows(value(), steps, minimum_));
  selectAll();
}

void TPeriodBox::keyPressEvent(QKeyEvent* e) {
  QSpinBox::keyPressEvent(e);
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && OnCommit) OnCommit();
}

void TPeriodBox::Commit() {
  // A text that is no number reads as the lower end; Qt would bring back
  // the last number instead.
  if (!TextIsNumber()) lineEdit()->setText(QString::number(minimum_));
  interpretText();
  if (OnCommit) OnCommit();
  setValue(PeriodBound(value(), minimum_));
}

QAbstractSpinBox::StepEnabled TPeriodBox::stepEnabled() const {
  StepEnabled e = StepNone;
  if (value() < PeriodMax) e |= StepUpEnabled;
  if (value() > minimum_) e |= StepDownEnabled;
  return e;
}

void TPeriodBox::focusOutEvent(QFocusEvent* e) {
  if (!TextIsNumber()) lineEdit()->setText(QString::number(minimum_));
  QSpinBox::focusOutEvent(e);
  Commit();
}

// ---------------------------------------------------------------------------
// Layout

TTransmitPanel::TTransmitPanel(TTransmit& tx, QWidget* parent) : QWidget(parent), tx_(tx) {
  setObjectName(QStringLiteral("TransmitPanel"));
  auto* lv = new QVBoxLayout(this);
  lv->setContentsMargins(0, 0, 0, 0);

  // The grid with "Enable Tx", "Copy", "Delete", "Transmit" to its right.
  auto* lh = new QHBoxLayout;
  sgTx = Named(new TStringGrid(TxColumns, 2), "sgTx");
  sgTx->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgTx->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lh->addWidget(sgTx, 1);
  auto* side = new QVBoxLayout;
  cb_TxEn = CheckBox("cb_TxEn", "Enable Tx", true);
  btCopyTx = Button("btCopyTx", "Copy");
  btDelTx = Button("btDelTx", "Delete");
  bt_TX = Button("bt_TX", "Transmit");
  side->addWidget(cb_TxEn);
  side->addWidget(btCopyTx);
  side->addWidget(btDelTx);
  side->addWidget(bt_TX);
  side->addStretch(1);
  lh->addLayout(side);
  lv->addLayout(lh, 1);

  // The editor row.
  const QFont courier = EditorFont("Courier New", QFont::TypeWriter);
  auto* ed = new QHBoxLayout;
  bt_Ncan = Button("bt_Ncan", "1");
  bt_Ncan->setFont(EditorFont("Tahoma", QFont::SansSerif));
  bt_Ncan->setFixedWidth(24);
  ee_ID = Named(new TTxField(QStringLiteral("001"), true), "ee_ID");
  ee_ID->setAlignment(Qt::AlignRight);
  ee_ID->setFont(courier);
  ee_ID->setFixedWidth(80);
  ee_Data = Named(new TTxField(QStringLiteral(" 00 00 00 00 00 00 00 00"), false), "ee_Data");
  ee_Data->setMaxLength(MaxDlc * DataCharsPerByte);
  ee_Data->setFont(courier);
  ee_Data->setFixedWidth(210);
  se_Time = Named(new TPeriodBox, "se_Time");
  se_Time->setValue(DefaultLinePeriod);
  se_Time->setFont(courier);
  se_DLC = Named(new QSpinBox, "se_DLC");
  se_DLC->setRange(0, MaxDlc);
  se_DLC->setValue(MaxDlc);
  se_DLC->setFont(courier);
  if (auto* typed = se_DLC->findChild<QLineEdit*>()) typed->setReadOnly(true);  // arrows only
  Label2 = Label("Label2", QStringLiteral("ex"));
  cb_Ex = Named(new QCheckBox, "cb_Ex");
  auto* ex = new QVBoxLayout;
  ex->setSpacing(0);
  ex->addWidget(Label2);
  ex->addWidget(cb_Ex);
  btUpd = Button("btUpd", "Update");
  ed->addWidget(bt_Ncan);
  ed->addWidget(ee_ID);
  ed->addWidget(ee_Data);
  ed->addWidget(se_Time);
  ed->addWidget(se_DLC);
  ed->addLayout(ex);
  ed->addWidget(btUpd);
  ed->addStretch(1);
  lv->addLayout(ed);

  // The FD row: an FD line's marks and its bytes.
  auto* fdRow = new QHBoxLayout;
  cb_Fd = CheckBox("cb_Fd", "FD", false);
  cb_Fd->setToolTip(
      QStringLiteral("Send this line as a CAN FD frame of up to 64 bytes "
                     "(needs a connection with \"CAN FD\")"));
  cb_Brs = CheckBox("cb_Brs", "BRS", false);
  cb_Brs->setToolTip(QStringLiteral("Bit-rate switch: the data phase at the data bit rate"));
  ee_FdData = Named(new QLineEdit, "ee_FdData");
  ee_FdData->setFont(courier);
  ee_FdData->setMaxLength(FdBoxChars);
  ee_FdData->setPlaceholderText(QStringLiteral("FD data: hex bytes, e.g. 01 02 AB"));
  ee_FdData->setToolTip(
      QStringLiteral("Up to 64 hex bytes separated by blanks. FD frames hold 0-8, 12, 16, 20, "
                     "24, 32, 48 or 64 bytes: other counts are sent with zero bytes added "
                     "up to the next of these."));
  ee_FdData->setMinimumWidth(360);
  lb_FdNote = Label("lb_FdNote", QString());
  // A long note or notice is cut, never widens the window; its tooltip has it whole.
  lb_FdNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fdRow->addWidget(cb_Fd);
  fdRow->addWidget(cb_Brs);
  fdRow->addWidget(ee_FdData, 3);
  fdRow->addWidget(lb_FdNote, 2);
  lv->addLayout(fdRow);
  lb_TxNotice = Label("lb_TxNotice", QString());
  lb_TxNotice->setStyleSheet(QStringLiteral("color: #c00000"));
  lb_TxNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lv->addWidget(lb_TxNotice);
  EnableFdControls(false);

  // Handlers.
  sgTx->OnDrawCell = [this](int, int, const QRect&, QPainter& p) { sgTxDrawCell(p); };
  sgTx->OnMouseDown = [this](Qt::MouseButton, QPoint pos) { sgTxMouseDown(pos); };
  sgTx->OnExit = [this] { sgTxExit(); };
  ee_ID->OnKey = [this](QKeyEvent* e) { return ee_IDKeyDown(e); };
  ee_ID->OnMouseDownUp = [this] { ee_IDMouseDownUp(); };
  ee_Data->OnKey = [this](QKeyEvent* e) { return ee_DataKeyDown(e); };
  ee_Data->OnMouseDownUp = [this] { ee_DataMouseDownUp(); };
  se_Time->OnNoNumber = [this] { se_TimeChange(se_Time->Minimum()); };
  se_Time->OnCommit = [this] { se_TimeCommit(); };
  connect(se_Time, &QSpinBox::valueChanged, this, [this](int v) { se_TimeChange(v); });
  connect(se_DLC, &QSpinBox::valueChanged, this, [this](int v) { se_DLCChange(v); });
  connect(cb_Ex, &QCheckBox::toggled, this, [this](bool on) { cb_ExClick(on); });
  connect(bt_Ncan, &QPushButton::clicked, this, [this] { bt_NcanClick(); });
  connect(cb_Fd, &QCheckBox::toggled, this, [this](bool on) { cb_FdClick(on); });
  connect(cb_Brs, &QCheckBox::toggled, this, [this](bool on) { cb_BrsClick(on); });
  connect(ee_FdData, &QLineEdit::textEdited, this, [this] { ee_FdDataEdited(); });
  connect(ee_FdData, &QLineEdit::editingFinished, this, [this] { ee_FdDataDone(); });
  // An FD box that cannot be read stores nothing: the line would not be
  // what the box shows.
  connect(btCopyTx, &QPushButton::clicked, this, [this] {
    if (!ee_FdDataDone()) {
      ee_FdData->setFocus();
      return;
    }
    se_Time->Commit();
    tx_.btCopyTxClick();
    Repaint();
  });
  connect(btUpd, &QPushButton::clicked, this, [this] {
    if (!ee_FdDataDone()) {
      ee_FdData->setFocus();
      return;
    }
    se_Time->Commit();
    tx_.btUpdClick();
  });
  connect(btDelTx, &QPushButton::clicked, this, [this] {
    tx_.btDelTxClick();
    Repaint();
  });
  connect(bt_TX, &QPushButton::clicked, this, [this] { tx_.bt_TXClick(); });

  tx_.Attach(this, this);
}

TTransmitPanel::~TTransmitPanel() {
  tx_.Attach(nullptr, nullptr);
  // QWidget deletes the children after this part of the panel is gone; a
  // focus change on the way must not call back into it.
  sgTx->OnDrawCell = nullptr;
  sgTx->OnMouseDown = nullptr;
  sgTx->OnExit = nullptr;
  ee_ID->OnKey = nullptr;
  ee_ID->OnMouseDownUp = nullptr;
  ee_Data->OnKey = nullptr;
  ee_Data->OnMouseDownUp = nullptr;
  se_Time->OnNoNumber = nullptr;
  se_Time->OnCommit = nullptr;
  for (QObject* child :
       {static_cast<QObject*>(se_Time), static_cast<QObject*>(se_DLC), static_cast<QObject*>(cb_Ex),
        static_cast<QObject*>(bt_Ncan), static_cast<QObject*>(cb_Fd), static_cast<QObject*>(cb_Brs),
        static_cast<QObject*>(ee_FdData), static_cast<QObject*>(btCopyTx),
        static_cast<QObject*>(btUpd), static_cast<QObject*>(btDelTx),
        static_cast<QObject*>(bt_TX)}) {
    disconnect(child, nullptr, this, nullptr);
  }
}

void TTransmitPanel::SetUpGrid() {
  sgTx->SetCell(TxColTxOn, 0, "A");
  sgTx->SetEmptySelection();
}

void TTransmitPanel::SetColumnWidth(int col, int width) {
  sgTx->SetColWidth(col, width);
}

void TTransmitPanel::MirrorTxEnabled(std::atomic<bool>* mirror) {
  disconnect(cb_TxEn, &QCheckBox::toggled, this, nullptr);
  if (!mirror) return;
  mirror->store(cb_TxEn->isChecked());
  connect(cb_TxEn, &QCheckBox::toggled, this, [mirror](bool on) { mirror->store(on); });
}

void TTransmitPanel::Repaint() {
  sgTx->viewport()->update();
}

// ---------------------------------------------------------------------------
// ITxGrid, ITxEditor

void TTransmitPanel::SetRowCount(int rows) {
  sgTx->SetRowCount(rows);
}

void TTransmitPanel::SetCell(int col, int row, std::string_view text) {
  sgTx->SetCell(col, row, text);
}

void TTransmitPanel::SetCopyAllowed(bool allowed, std::string_view reason) {
  btCopyTx->setEnabled(allowed);
  btCopyTx->setToolTip(FromView(reason));
}

void TTransmitPanel::SetChanNote(int row, std::string_view note) {
  sgTx->SetCellNote(TxColChan, row, FromView(note));
}

void TTransmitPanel::SetChanCaption(std::string_view text) {
  bt_Ncan->setText(FromView(text));
}

void TTransmitPanel::SetIdText(std::string_view text) {
  ee_ID->setText(FromView(text));
}

void TTransmitPanel::SetDataText(std::string_view text) {
  ee_Data->setText(FromView(text));
}

// The boxes raise their change handlers only when the value changes.
void TTransmitPanel::SetDlc(int dlc) {
  se_DLC->setValue(dlc);
}

void TTransmitPanel::SetExt(bool ext) {
  cb_Ex->setChecked(ext);
}

void TTransmitPanel::SetTimeMinimum(int minimum) {
  se_Time->SetMinimum(minimum);
}

void TTransmitPanel::SetTimeValue(int value) {
  se_Time->setValue(PeriodBound(value, se_Time->Minimum()));
}

void TTransmitPanel::SetFd(bool fd, bool brs) {
  cb_Fd->setChecked(fd);
  cb_Brs->setChecked(brs);
  EnableFdControls(fd);
}

void TTransmitPanel::SetFdDataText(std::string_view text) {
  ee_FdData->setText(FromView(text));
  ShowFdNote(tx_.EditMsg.IsFd() ? FdTextNote(ParseFdText(text)) : std::string(), false);
}

void TTransmitPanel::SetTxNotice(std::string_view text) {
  lb_TxNotice->setText(FromView(text));
  lb_TxNotice->setToolTip(FromView(text));
}

void TTransmitPanel::EnableFdControls(bool fd) {
  cb_Brs->setEnabled(fd);
  ee_FdData->setEnabled(fd);
  ee_Data->setEnabled(!fd);
  se_DLC->setEnabled(!fd);
}

void TTransmitPanel::ShowFdNote(const std::string& text, bool fault) {
  lb_FdNote->setText(QString::fromStdString(text));
  lb_FdNote->setToolTip(QString::fromStdString(text));
  lb_FdNote->setStyleSheet(fault ? QStringLiteral("color: #c00000") : QString());
}

// ---------------------------------------------------------------------------
// Grid

void TTransmitPanel::sgTxDrawCell(QPainter& painter) {
  // cuLine changes on this thread only.
  const int cu = tx_.TxTable.cuLine;
  if (cu != underlined_) Repaint();  // the old underline goes at the next paint
  underlined_ = cu;
  if (cu < 0) return;
  const QRect first = sgTx->CellRect(0, cu + 1);
  const QRect last = sgTx->CellRect(3, cu + 1);
  painter.setPen(kUnderline);
  const int y = first.top() + UnderlineY;
  painter.drawLine(first.left() + 1, y, last.right(), y);
}

void TTransmitPanel::sgTxMouseDown(QPoint pos) {
  const QPoint cell = sgTx->MouseToCell(pos);
  if (cell.x() < 0 || cell.y() < 1) return;
  const int k = cell.y() - 1;
  if (k >= tx_.TxTable.L) return;
  if (cell.x() == TxColTxOn) tx_.ToggleTxOn(k);
  tx_.SelectLine(k);
  Repaint();
}

void TTransmitPanel::sgTxExit() {
  sgTx->SetEmptySelection();
}

// ---------------------------------------------------------------------------
// Editor

bool TTransmitPanel::ee_IDKeyDown(QKeyEvent* e) {
  const bool ext = tx_.EditMsg.Ext != 0;
  const int key = VirtualKey(e->key());
  const TxKeyDownRule rule = IdKeyDown(ee_ID->cursorPosition(), ext, key);
  if (rule.caret != ee_ID->cursorPosition()) ee_ID->setCursorPosition(rule.caret);
  if (rule.suppressed) return true;
  if (key == TxKeyLeft || key == TxKeyRight) return false;  // the field moves the caret

  // ee_IDKeyPress: the field itself adds nothing.
  TxField f{ee_ID->text().toStdString(), ee_ID->cursorPosition()};
  const TxKeyPress result = IdKeyPress(f, TypedChar(e));
  if (result == TxKeyPress::Changed) {
    ee_ID->setText(QString::fromStdString(f.text));
    tx_.EditMsg.ID = IdFromText(f.text);
  }
  if (result != TxKeyPress::Dropped) ee_ID->setCursorPosition(f.caret);
  return true;
}

void TTransmitPanel::ee_IDMouseDownUp() {
  // Always set: setting the caret also ends a selection.
  ee_ID->setCursorPosition(IdMouseCaret(ee_ID->cursorPosition(), tx_.EditMsg.Ext != 0));
}

bool TTransmitPanel::ee_DataKeyDown(QKeyEvent* e) {
  const int dlc = tx_.EditMsg.DLC;
  const int key = VirtualKey(e->key());
  const TxKeyDownRule rule = DataKeyDown(ee_Data->cursorPosition(), dlc, key);
  if (rule.caret != ee_Data->cursorPosition()) ee_Data->setCursorPosition(rule.caret);
  if (rule.suppressed) return true;
  if (key == TxKeyLeft || key == TxKeyRight) return false;

  // ee_DataKeyPress
  TxField f{ee_Data->text().toStdString(), ee_Data->cursorPosition()};
  const TxKeyPress result = DataKeyPress(f, dlc, TypedChar(e));
  if (result == TxKeyPress::Changed) {
    ee_Data->setText(QString::fromStdString(f.text));
    DataFromText(f.text, dlc, tx_.EditMsg.Data);
  }
  if (result != TxKeyPress::Dropped) ee_Data->setCursorPosition(f.caret);
  return true;
}

void TTransmitPanel::ee_DataMouseDownUp() {
  ee_Data->setCursorPosition(DataMouseCaret(ee_Data->cursorPosition(), tx_.EditMsg.DLC));
}

void TTransmitPanel::cb_ExClick(bool ticked) {
  // The identifier keeps its upper bits; only its text changes layout.
  tx_.EditMsg.Ext = ticked ? ExtExtended : ExtStandard;
  tx_.LoadEditor();
}

void TTransmitPanel::se_DLCChange(int value) {
  // Bytes past the new length keep their values.
  tx_.EditMsg.DLC = static_cast<uint8_t>(value);
  tx_.LoadEditor();
}

void TTransmitPanel::se_TimeChange(int value) {
  // Every keystroke's value is the period at once; the lower end waits for
  // the commit.
  tx_.EditMsg.Period = value;
}

void TTransmitPanel::se_TimeCommit() {
  const TxPeriodChange c = PeriodChange(se_Time->value(), se_Time->Minimum());
  se_Time->SetMinimum(c.minimum);
  tx_.EditMsg.Period = c.period;
}

void TTransmitPanel::cb_FdClick(bool ticked) {
  // LoadEditor sets the box to what EditMsg holds: nothing to do then.
  if (tx_.EditMsg.IsFd() == ticked) return;
  MarkFd(tx_.EditMsg, ticked, cb_Brs->isChecked());
  tx_.LoadEditor();
}

void TTransmitPanel::cb_BrsClick(bool ticked) {
  if (!tx_.EditMsg.IsFd()) return;
  tx_.EditMsg.Fd = static_cast<uint8_t>(TxFdOn | (ticked ? TxFdBrs : 0));
}

void TTransmitPanel::ee_FdDataEdited() {
  if (!tx_.EditMsg.IsFd()) return;
  const TxFdText t = ParseFdText(ee_FdData->text().toStdString());
  ShowFdNote(FdTextNote(t), !t.ok);
  // The text is left as typed until editing ends; the line takes every
  // text that reads.
  if (t.ok) SetFdData(tx_.EditMsg, t.data, t.typed);
}

bool TTransmitPanel::ee_FdDataDone() {
  if (!tx_.EditMsg.IsFd()) return true;
  const TxFdText t = ParseFdText(ee_FdData->text().toStdString());
  if (!t.ok) {
    ShowFdNote(FdTextNote(t), true);
    return false;
  }
  SetFdData(tx_.EditMsg, t.data, t.typed);
  // The full form, zeros added, and the classic cells of its first bytes.
  tx_.LoadEditor();
  return true;
}

void TTransmitPanel::bt_NcanClick() {
  const bool toSecond = bt_Ncan->text() == QStringLiteral("1");
  bt_Ncan->setText(toSecond ? QStringLiteral("2") : QStringLiteral("1"));
  tx_.EditMsg.Chan = toSecond ? 1 : 0;
}
