/*
 * A Qt widget for editing highlight rules: a list, a line edit for the expression, and a colour
 * combo. The combo holds a fixed palette and a last "Other..." entry that opens a colour dialog.
 * Edits change a local copy of the rules and are passed to OnChanged. ShowRules redraws the list
 * from a THighlighter and greys the rules that did not compile. Check, when set, vets typed text
 * before it is taken. lastColour_ holds the last real colour chosen, which Colour() returns.
 */
#include "expr/trace_highlight_editor.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

// Light colours: black text stays readable on each.
struct PaletteColour {
  uint32_t rgb;
  const char* name;
};
constexpr PaletteColour Palette[] = {
    {0xFFF2A8, "Yellow"}, {0xFFD6A5, "Orange"}, {0xFFB8B8, "Red"},
    {0xF5C6EC, "Pink"},   {0xD9CCFF, "Violet"}, {0xB9D9FF, "Blue"},
    {0xB8EEF0, "Cyan"},   {0xC8F0C0, "Green"},  {0xDDDDDD, "Grey"},
};
// Colours are stored as uint32 and read with toUInt, while this marker is compared with toInt.
// Colours stay below 0x1000000, so none reads as -1.
constexpr int OtherColour = -1;  // the item's data: ask QColorDialog

QIcon Swatch(uint32_t rgb) {
  QPixmap p(14, 14);
  p.fill(QColor::fromRgb(rgb));
  // The temporary QPainter draws the outline with its default pen and is destroyed at the end of
  // the statement, before the pixmap becomes an icon.
  QPainter(&p).drawRect(0, 0, 13, 13);
  return QIcon(p);
}

}  // namespace

TTraceHighlightEditor::TTraceHighlightEditor(QWidget* parent) : QWidget(parent) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  lbRules = new QListWidget;
  lbRules->setObjectName(QStringLiteral("lbHighlightRules"));
  lbRules->setFont(fixed);
  lbRules->setToolTip(QStringLiteral("A frame takes the colour of the first rule it matches"));
  eeRule = new QLineEdit;
  eeRule->setObjectName(QStringLiteral("eeHighlightRule"));
  eeRule->setPlaceholderText(QStringLiteral("e.g. id == 0x7DF"));
  cbColour = new QComboBox;
  cbColour->setObjectName(QStringLiteral("cbHighlightColour"));
  // The palette goes in before "Other..." is added. Later colours go in before it through
  // AddColour.
  for (const PaletteColour& c : Palette) AddColour(c.rgb, QString::fromLatin1(c.name));
  cbColour->addItem(QStringLiteral("Other..."), OtherColour);
  btAdd = new QPushButton(QStringLiteral("Add"));
  btChange = new QPushButton(QStringLiteral("Change"));
  btChange->setToolTip(QStringLiteral("The selected rule takes the expression and colour above"));
  btRemove = new QPushButton(QStringLiteral("Remove"));
  btUp = new QPushButton(QStringLiteral("Up"));
  btUp->setToolTip(QStringLiteral("Earlier rules win"));
  lbMistake = new QLabel;
  lbMistake->setFont(fixed);
  lbMistake->setStyleSheet(QStringLiteral("color: #b00000"));
  lbMistake->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbMistake->setWordWrap(false);
  lbMistake->hide();

  auto* grid = new QGridLayout;
  grid->addWidget(eeRule, 0, 0, 1, 4);
  grid->addWidget(cbColour, 1, 0, 1, 2);
  grid->addWidget(btAdd, 1, 2);
  grid->addWidget(btChange, 1, 3);
  grid->addWidget(btUp, 2, 2);
  grid->addWidget(btRemove, 2, 3);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(new QLabel(QStringLiteral("Highlight rules")));
  col->addWidget(lbRules, 1);
  col->addLayout(grid);
  col->addWidget(lbMistake);

  connect(btAdd, &QPushButton::clicked, this, [this] { AddRule(); });
  connect(eeRule, &QLineEdit::returnPressed, this, [this] { AddRule(); });
  connect(btChange, &QPushButton::clicked, this, [this] { ChangeRule(); });
  connect(btRemove, &QPushButton::clicked, this, [this] { RemoveRule(); });
  connect(btUp, &QPushButton::clicked, this, [this] { MoveRuleUp(); });
  // A rule picked (or clicked again after the box was typed over) comes
  // into the box to be changed.
  const auto pick = [this](int row) {
    if (row < 0 || row >= static_cast<int>(rules_.size())) return;
    eeRule->setText(QString::fromStdString(rules_[static_cast<size_t>(row)].expr));
    SelectColour(rules_[static_cast<size_t>(row)].rgb);
  };
  connect(lbRules, &QListWidget::currentRowChanged, this, pick);
  // Clicking the row that is already current emits no currentRowChanged, so this click brings the
  // rule back into the box.
  connect(lbRules, &QListWidget::itemClicked, this,
          [this, pick](QListWidgetItem* item) { pick(lbRules->row(item)); });
  connect(cbColour, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Only real colours are remembered, so leaving "Other..." current never changes what Colour()
    // returns.
    if (i >= 0 && cbColour->itemData(i).toInt() != OtherColour) lastColour_ = i;
  });
  // activated fires on every user pick, even of the same entry, so "Other..." opens the dialog
  // each time. The dialog is seeded with the last real colour.
  connect(cbColour, &QComboBox::activated, this, [this](int i) {
    if (cbColour->itemData(i).toInt() != OtherColour) return;
    const QColor c =
        QColorDialog::getColor(QColor::fromRgb(cbColour->itemData(lastColour_).toUInt()), this,
                               QStringLiteral("Highlight colour"));
    if (!c.isValid()) {
      // When the dialog is cancelled, the combo returns to the last real colour.
      cbColour->setCurrentIndex(lastColour_);
      return;
    }
    // The mask drops the alpha byte of the QRgb.
    SelectColour(c.rgb() & 0xFFFFFFu);
  });
}

void TTraceHighlightEditor::AddColour(uint32_t rgb, const QString& name) {
  // Before "Other...", which stays last.
  const int at =
      cbColour->count() > 0 && cbColour->itemData(cbColour->count() - 1).toInt() == OtherColour
          ? cbColour->count() - 1
          : cbColour->count();
  cbColour->insertItem(at, Swatch(rgb), name, QVariant::fromValue(rgb));
}

void TTraceHighlightEditor::SelectColour(uint32_t rgb) {
  for (int i = 0; i < cbColour->count(); ++i) {
    if (cbColour->itemData(i).toInt() == OtherColour) continue;
    if (cbColour->itemData(i).toUInt() == rgb) {
      cbColour->setCurrentIndex(i);
      lastColour_ = i;
      return;
    }
  }
  // A colour not yet listed gets its own entry named by its hex digits, for example "#12AB34". The
  // second call then finds it on the first pass.
  AddColour(rgb, QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper());
  SelectColour(rgb);
}

uint32_t TTraceHighlightEditor::Colour() const {
  // Reads lastColour_, not the current index, so a pending "Other..." choice counts as the
  // previous colour.
  return cbColour->itemData(lastColour_).toUInt();
}

void TTraceHighlightEditor::ShowRules(const THighlighter& rules) {
  rules_ = rules.Rules();
  const int current = lbRules->currentRow();
  // Blocking the list's signals keeps clear() and setCurrentRow from calling pick, which would
  // overwrite the typed box.
  QSignalBlocker quiet(lbRules);
  lbRules->clear();
  for (size_t i = 0; i < rules_.size(); ++i) {
    auto* item = new QListWidgetItem(Swatch(rules_[i].rgb), QString::fromStdString(rules_[i].expr));
    if (!rules.Mistake(i).empty()) {
      item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
      item->setToolTip(QStringLiteral("Not applied now:\n") +
                       QString::fromStdString(rules.Mistake(i)));
    }
    lbRules->addItem(item);
  }
  // The selection is kept by row number when the row still exists.
  if (current >= 0 && current < lbRules->count()) lbRules->setCurrentRow(current);
}

bool TTraceHighlightEditor::Take(const std::string& text, std::string* why) {
  if (text.empty()) {
    *why = "Write an expression first, e.g. id == 0x7DF";
    return false;
  }
  // Without Check, any non-empty text is taken, because TypedRule passes why empty.
  if (Check) *why = Check(text);
  return why->empty();
}

bool TTraceHighlightEditor::TypedRule(std::string* text) {
  *text = eeRule->text().trimmed().toStdString();
  std::string why;
  if (!Take(*text, &why)) {
    lbMistake->setText(QString::fromStdString(why));
    lbMistake->show();
    return false;
  }
  lbMistake->hide();
  return true;
}

bool TTraceHighlightEditor::AddRule() {
  std::string text;
  if (!TypedRule(&text)) return false;
  rules_.push_back({text, Colour()});
  Changed();
  lbRules->setCurrentRow(static_cast<int>(rules_.size()) - 1);
  return true;
}

bool TTraceHighlightEditor::ChangeRule() {
  const int row = lbRules->currentRow();
  // With no rule selected, Change acts as Add.
  if (row < 0 || row >= static_cast<int>(rules_.size())) return AddRule();
  std::string text;
  if (!TypedRule(&text)) return false;
  rules_[static_cast<size_t>(row)] = {text, Colour()};
  Changed();
  return true;
}

void TTraceHighlightEditor::RemoveRule() {
  const int row = lbRules->currentRow();
  if (row < 0 || row >= static_cast<int>(rules_.size())) return;
  rules_.erase(rules_.begin() + row);
  Changed();
  // Removing the last row selects the new last one. With no rules left, -1 clears the selection.
  lbRules->setCurrentRow(std::min(row, static_cast<int>(rules_.size()) - 1));
}

void TTraceHighlightEditor::MoveRuleUp() {
  const int row = lbRules->currentRow();
  // Row 0 cannot move up. Rows outside rules_ are ignored.
  if (row <= 0 || row >= static_cast<int>(rules_.size())) return;
  std::swap(rules_[static_cast<size_t>(row)], rules_[static_cast<size_t>(row) - 1]);
  Changed();
  lbRules->setCurrentRow(row - 1);
}

void TTraceHighlightEditor::Changed() {
  // The owner compiles the list and shows it back through ShowRules.
  lbMistake->hide();
  if (OnChanged) OnChanged(rules_);
}
