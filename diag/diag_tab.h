// TDiagTab: the "Diagnostics" tab. The request and response identifiers,
// 29-bit addressing and padding; session buttons and the tester-present
// switch; a table of identifiers to read and write (their names kept by the
// window between runs); the fault codes with their status bits; security
// access with a key program; a raw request; a download with a progress bar
// and a stop; and a log of every request and its answer, services and
// negative responses named.
//
// The requests run through TUdsSession, whose waits pump the window's
// events (as the loader's do): the window stays live, and every button but
// "Stop" is off while one runs. Between requests a timer keeps a
// non-default session open with tester present.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diag/did_names.h"
#include "diag/uds_client.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

// Columns of the identifier and fault-code tables.
enum { DidColId, DidColName, DidColValue, DidColumns };
enum { DtcColCode, DtcColStatus, DtcColBits, DtcColumns };

class TDiagTab final : public QWidget {
  Q_OBJECT

 public:
  explicit TDiagTab(QWidget* parent = nullptr);
  ~TDiagTab() override;

  // Where frames go and waits run; null: nothing can be sent.
  void SetLink(IDiagLink* link) { link_ = link; }
  // Requests are possible only while connected; a disconnect stops the one
  // under way and forgets the ECU's session.
  void SetConnected(bool connected);
  // Takes the hooks away and the session off the tick, before the window goes.
  void Detach();

  // The window's hooks.
  std::function<void(IFrameTap* tap, bool attach)> OnTap;
  std::function<QString(const QString& filter)> AskOpenFileName;
  // A download's image: an Intel HEX file from its lowest address (*address
  // set), or a binary loaded at *address. False with the reason.
  std::function<bool(const std::string& path, bool hasAddress, uint32_t* address, UdsBytes* image,
                     std::string* why)>
      ReadImage;
  // The identifier table changed: keep it for the next run.
  std::function<void(const std::vector<DidName>& dids)> OnDidsChanged;

  void SetDids(const std::vector<DidName>& dids);
  std::vector<DidName> Dids() const;
  bool Busy() const { return busy_; }

  // Controls, named as tests find them.
  QLineEdit* edTxId;
  QLineEdit* edRxId;
  QCheckBox* cbExtended;
  QLineEdit* edPadding;
  QPushButton* btSessionDefault;
  QPushButton* btSessionProgramming;
  QPushButton* btSessionExtended;
  QCheckBox* cbTesterPresent;
  QTableWidget* tbDids;
  QPushButton* btAddDid;
  QPushButton* btRemoveDid;
  QPushButton* btReadDids;
  QPushButton* btWriteDid;
  QLineEdit* edDtcMask;
  QPushButton* btReadDtcs;
  QPushButton* btClearDtcs;
  QTableWidget* tbDtcs;
  QLineEdit* edSecurityLevel;
  QLineEdit* edKeyProgram;
  QPushButton* btKeyProgram;
  QPushButton* btUnlock;
  QLineEdit* edRaw;
  QPushButton* btSendRaw;
  QLabel* lbRawAnswer;
  QLineEdit* edImage;
  QPushButton* btImage;
  QLineEdit* edAddress;
  QPushButton* btDownload;
  QPushButton* btStop;
  QProgressBar* pbDownload;
  QPlainTextEdit* mmLog;

  void OpenSession(uint8_t session);
  void ReadDidsClick();
  void WriteDidClick();
  void ReadDtcsClick();
  void ClearDtcsClick();
  void UnlockClick();
  void SendRawClick();
  void DownloadClick();
  void StopClick();

 private:
  // The session for the identifiers and padding shown; false with the
  // reason in the log when a field is no hex.
  bool Prepare();
  void DropSession();
  // Runs body with every button off but Stop; false when none could start.
  bool Run(const std::function<void(TUdsSession&)>& body);
  void UpdateEnabled();
  void Log(const QString& line);
  void LogResult(const UdsResult& r);
  void IdleTick();

  class TStopLink;
  IDiagLink* link_ = nullptr;
  std::unique_ptr<TStopLink> stopLink_;
  std::unique_ptr<TUdsSession> session_;
  IsoTpAddress address_;
  IsoTpParams params_;
  bool connected_ = false;
  bool busy_ = false;
  bool stop_ = false;
  bool dropAfterRun_ = false;
  bool keepingDids_ = false;
  QTimer* idleTimer_;
};
