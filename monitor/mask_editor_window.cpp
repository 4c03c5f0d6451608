#include "monitor/mask_editor_window.h"

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "monitor/display_mask.h"
#include "widgets/named.h"

namespace {

constexpr int ClientWidth = 296;
constexpr int ClientHeight = 133;

// Keys the box handles itself: caret movement and leaving the box.
bool IsNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      return false;
  }
}

}  // namespace

TFormEditMask::TFormEditMask(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormEditMask"));
  setWindowTitle(QStringLiteral("Mask"));
  // A title without buttons; the window closes through its own buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(ClientWidth, ClientHeight);
  setFont(NamedFont("Tahoma", QFont::AnyStyle, 17));

  meBB = new QLineEdit(this);
  meBB->setObjectName(QStringLiteral("meBB"));
  meBB->setFont(NamedFont("Courier New", QFont::TypeWriter, 19, true));
  // 8 letter places, upper case, "_" for an empty one. Places are optional
  // ("a", not "A") so that an empty place keeps the letters after it where
  // they are; the text is always read with displayText(), blanks included.
  meBB->setInputMask(QStringLiteral(">aaaaaaaa;_"));
  meBB->setMaxLength(MaskLetters);
  // Text changes only through the typing rules: no paste menu, no drops.
  meBB->setContextMenuPolicy(Qt::NoContextMenu);
  meBB->setAcceptDrops(false);
  meBB->setGeometry(8, 8, 122, 28);
  meBB->installEventFilter(this);

  Label8 = new QLabel(QStringLiteral("0 1 2 3 4 5 6 7 "), this);
  Label8->setObjectName(QStringLiteral("Label8"));
  Label8->setFont(NamedFont("Tahoma", QFont::AnyStyle, 12));
  Label8->setGeometry(12, 38, 118, 16);

  // The legend, in the order of the letter table.
  struct Legend {
    QLabel** label;
    const char* name;
    const char* text;
  } const legend[] = {
      {&Label1, "Label1", "D  decimal"},      {&Label2, "Label2", "B  binary"},
      {&Label9, "Label9", "C  char"},         {&Label3, "Label3", "UL unsigned L-H"},
      {&Label4, "Label4", "UH unsigned H-L"}, {&Label5, "Label5", "SL signed L-H"},
      {&Label6, "Label6", "SH signed H-L"},   {&Label7, "Label7", "X  skip"},
  };
  const QFont legendFont = NamedFont("Monospac821 BT", QFont::Monospace, 15, true);
  int y = 2;
  for (const Legend& l : legend) {
    QLabel* label = new QLabel(QString::fromLatin1(l.text), this);
    label->setObjectName(QString::fromLatin1(l.name));
    label->setFont(legendFont);
    label->setGeometry(138, y, ClientWidth - 138 - 2, 16);
    y += 16;
    *l.label = label;
  }

  bt_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
  bt_Cancel->setObjectName(QStringLiteral("bt_Cancel"));
  bt_Cancel->setGeometry(8, ClientHeight - 33, 58, 25);
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(72, ClientHeight - 33, 58, 25);
  for (QPushButton* b : {bt_Cancel, Button1}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  connect(Button1, &QPushButton::clicked, this, &TFormEditMask::ButtonOKClick);
  connect(bt_Cancel, &QPushButton::clicked, this, &TFormEditMask::bt_CancelClick);
}

void TFormEditMask::DoEdit(const std::string& s) {
  meBB->setText(QString::fromStdString(s));
  meBB->setCursorPosition(0);
  EditedMask = s;
  meBB->setFocus();
  exec();
}

void TFormEditMask::ButtonOKClick() {
  EditedMask = meBB->displayText().toStdString();
  accept();
}

void TFormEditMask::bt_CancelClick() {
  reject();
}

void TFormEditMask::keyPressEvent(QKeyEvent* event) {
  // No cancel button: Escape does not close the window.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormEditMask::showEvent(QShowEvent* event) {
  if (QWidget* p = parentWidget()) {
    const QRect outer = p->window()->frameGeometry();
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(event);
}

bool TFormEditMask::eventFilter(QObject* watched, QEvent* event) {
  if (watched != meBB) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (meBBKeyDown(key)) return true;
      if (IsNavigationKey(key->key())) return false;
      meBBKeyPress(key);
      return true;  // the box's own typing never changes the text
    }
    case QEvent::MouseButtonRelease:
      // Let the box place its caret first, then drop the selection.
      static_cast<QObject*>(meBB)->event(event);
      meBBMouseUp();
      return true;
    default:
      return false;
  }
}

bool TFormEditMask::meBBKeyDown(QKeyEvent* event) {
  const int vk = event->key() == Qt::Key_Backspace ? VkBack
                 : event->key() == Qt::Key_Delete  ? VkDelete
                                                   : 0;
  return MaskKeyDownDiscards(vk);
}

void TFormEditMask::meBBKeyPress(QKeyEvent* event) {
  const QString typed = event->text();
  if (typed.size() != 1 || typed[0].unicode() > 0x7F) return;
  MaskEditState st;
  st.text = meBB->displayText().toStdString();
  st.caret = meBB->hasSelectedText() ? meBB->selectionStart() : meBB->cursorPosition();
  st.selLength = static_cast<int>(meBB->selectedText().size());
  if (!MaskKeyPress(st, static_cast<char>(typed[0].unicode()))) return;
  meBB->setText(QString::fromStdString(st.text));
  meBB->setCursorPosition(st.caret);
}

void TFormEditMask::meBBMouseUp() {
  MaskEditState st;
  st.caret = meBB->cursorPosition();
  MaskMouseUp(st);
  meBB->deselect();
  meBB->setCursorPosition(st.caret);
}
