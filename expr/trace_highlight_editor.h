// The Trace tab's highlight rules editor: the list of rules (first match
// wins, so their order counts), a box for an expression and a colour from a
// fixed palette (or any, through "Other..."), and Add / Change / Remove /
// Up. A rule that does not compile is not taken: its mistake shows with the
// caret under its column.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "expr/trace_highlight.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TTraceHighlightEditor final : public QWidget {
  Q_OBJECT

 public:
  explicit TTraceHighlightEditor(QWidget* parent = nullptr);

  // Shows the rules, a rule that does not compile now (its DBC is not
  // open) greyed with its mistake as the tip.
  void ShowRules(const THighlighter& rules);
  // Empty when the expression compiles; else its mistake with the caret.
  std::function<std::string(const std::string&)> Check;
  // The whole list after the user changed it.
  std::function<void(const std::vector<THighlightRule>&)> OnChanged;

  // The box's expression in the chosen colour: added at the end, or put in
  // place of the selected rule. False (the mistake shown) when it does not
  // compile or is empty.
  bool AddRule();
  bool ChangeRule();
  void RemoveRule();
  void MoveRuleUp();
  // The colour chosen (0xRRGGBB).
  uint32_t Colour() const;

  QListWidget* lbRules;
  QLineEdit* eeRule;
  QComboBox* cbColour;
  QPushButton* btAdd;
  QPushButton* btChange;
  QPushButton* btRemove;
  QPushButton* btUp;
  QLabel* lbMistake;

 private:
  bool Take(const std::string& text, std::string* why);
  // The typed rule in *text when it compiles; otherwise its mistake shown.
  bool TypedRule(std::string* text);
  void AddColour(uint32_t rgb, const QString& name);
  void SelectColour(uint32_t rgb);
  void Changed();

  std::vector<THighlightRule> rules_;
  int lastColour_ = 0;
};
