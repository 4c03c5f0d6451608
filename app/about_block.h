// TAboutBlock: the about block below the loader's controls: the picture, the
// product label (start-up appends the version to Label12), the contact labels
// and the maker's web address, which opens when clicked.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;

inline constexpr char WebAddress[] = "https://zorvan-scanner.example.org";

class TAboutBlock final : public QWidget {
  Q_OBJECT

 public:
  explicit TAboutBlock(QWidget* parent = nullptr);

  // A click on the web address (Label14Click).
  std::function<void()> OnWebAddressClick;

  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label15;
  QLabel* Label14;
  QWidget* Image1;
};
