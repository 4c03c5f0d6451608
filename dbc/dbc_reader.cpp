#include "dbc/dbc_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

// The statements read, one example each:
//
//   VERSION "1.0"
//   BU_: Engine Gateway
//   BO_ 2566844672 EEC1: 8 Engine          (bit 31: extended identifier 0x18FEF100)
//    SG_ EngineSpeed : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Gateway
//    SG_ Mode M : 0|4@1+ (1,0) [0|15] "" Gateway
//    SG_ Temp m2 : 15|12@0- (0.1,-40) [-40|200] "°C" Gateway
//   BO_TX_BU_ 2566844672 : Engine,Backup;
//   CM_ SG_ 2566844672 EngineSpeed "Crank speed; \"filtered\"";
//   BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
//   BA_ "GenMsgCycleTime" BO_ 2566844672 50;
//   VAL_ 2566844672 Mode 0 "Off" 1 "Run" -1 "Error";
//   VAL_TABLE_ OnOff 0 "Off" 1 "On";
//   SIG_VALTYPE_ 2566844672 Temp : 1;
//   SG_MUL_VAL_ 2566844672 Temp Mode 2-2, 5-7;
//
// Statements are made of tokens (names, numbers, strings, punctuation) and,
// except for the line-bound VERSION, NS_, BS_, BU_, BO_ and SG_, end with ";".
// A string may span lines and holds \" for a quote.

namespace {

// ---------------------------------------------------------------- text ---

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8SequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// --------------------------------------------------------------- lexer ---

enum class TokKind { End, Name, Number, String, Punct };

struct Token {
  TokKind kind = TokKind::End;
  std::string_view text;  // a string's text between its quotes, escapes not yet undone
  int line = 0;
  int endLine = 0;           // a string may end on a later line
  int column = 0;            // 0: the token starts its line
  bool firstOnLine = false;  // no token before it on its line
  char punct = 0;
};

struct ParseFailure {
  int line;
  std::string what;
  // The text cannot be split into tokens past this point (a string that is
  // never closed): nothing after it can be read, so no statement is skipped.
  bool fatal = false;
};

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

class TLexer {
 public:
  explicit TLexer(std::string_view text) : t_(text) {}

  const Token& Peek() {
    if (!havePeek_) {
      peek_ = Scan();
      havePeek_ = true;
    }
    return peek_;
  }
  Token Next() {
    Peek();
    havePeek_ = false;
    last_ = peek_;
    return peek_;
  }
  // The line on which the last token taken ended.
  int LastLine() const { return last_.endLine; }
  // The last token taken (kind End before the first).
  const Token& Last() const { return last_; }

 private:
  Token Scan() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\n') {
        ++line_;
        lineStart_ = ++i_;
        newLine_ = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else {
        break;
      }
    }
    Token tok;
    tok.line = tok.endLine = line_;
    tok.column = static_cast<int>(i_ - lineStart_);
    tok.firstOnLine = newLine_;
    newLine_ = false;
    if (i_ >= t_.size()) return tok;
    const size_t start = i_;
    const char c = t_[i_];
    if (IsNameStart(c)) {
      while (i_ < t_.size() && DbcIsNameChar(t_[i_])) ++i_;
      tok.kind = TokKind::Name;
    } else if (IsDigit(c)) {
      // Names may start with a digit (a message "2017_5", a signal
      // "0_COUNTER"): a run of name characters longer than the number at
      // its start is a name. "1E-5" and "12.5" stay numbers.
      ScanNumber();
      tok.kind = TokKind::Number;
      if (i_ < t_.size() && DbcIsNameChar(t_[i_])) {
        size_t run = start;
        while (run < t_.size() && DbcIsNameChar(t_[run])) ++run;
        if (run > i_) {
          i_ = run;
          tok.kind = TokKind::Name;
        }
      }
    } else if (c == '.' && i_ + 1 < t_.size() && IsDigit(t_[i_ + 1])) {
      ScanNumber();
      tok.kind = TokKind::Number;
    } else if (c == '"') {
      ++i_;
      const size_t body = i_;
      for (;;) {
        if (i_ >= t_.size())
          throw ParseFailure{tok.line, "a string begun here is not closed", true};
        const char d = t_[i_];
        if (d == '\\' && i_ + 1 < t_.size()) {
          if (t_[i_ + 1] == '\n') {
            ++line_;
            lineStart_ = i_ + 2;
          }
          i_ += 2;
        } else if (d == '"') {
          break;
        } else {
          if (d == '\n') {
            ++line_;
            lineStart_ = i_ + 1;
          }
          ++i_;
        }
      }
      tok.kind = TokKind::String;
      tok.text = t_.substr(body, i_ - body);
      tok.endLine = line_;
      ++i_;
      return tok;
    } else {
      ++i_;
      tok.kind = TokKind::Punct;
      tok.punct = c;
    }
    tok.text = t_.substr(start, i_ - start);
    return tok;
  }

  // 12, 0.125, .5, 1E-005, 3.4e+38: no sign (the parser reads "-" itself, so
  // that "@1-" and the range "3-5" need no special case).
  void ScanNumber() {
    while (i_ < t_.size() && IsDigit(t_[i_])) ++i_;
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      while (i_ < t_.size() && IsDigit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      size_t k = i_ + 1;
      if (k < t_.size() && (t_[k] == '+' || t_[k] == '-')) ++k;
      if (k < t_.size() && IsDigit(t_[k])) {
        i_ = k;
        while (i_ < t_.size() && IsDigit(t_[i_])) ++i_;
      }
    }
  }

  std::string_view t_;
  size_t i_ = 0;
  size_t lineStart_ = 0;
  int line_ = 1;
  bool newLine_ = true;  // the first token starts its line
  bool havePeek_ = false;
  Token peek_;
  Token last_{TokKind::End, {}, 1, 1, 0, false, 0};
};

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
    out += s[i];
  }
  return out;
}

std::string Describe(const Token& t) {
  switch (t.kind) {
    case TokKind::End:
      return "the end of the file";
    case TokKind::String:
      return "a string";
    default:
      return "'" + std::string(t.text) + "'";
  }
}

// -------------------------------------------------------------- parser ---

// Sections this reader does not use. Each ends with ";" and is skipped whole.
const std::unordered_set<std::string_view>& SkippedKeywords() {
  static const std::unordered_set<std::string_view> k = {
      "BA_DEF_DEF_",    "BA_DEF_REL_",      "BA_REL_",     "BA_DEF_DEF_REL_",
      "BA_DEF_SGTYPE_", "BA_SGTYPE_",       "EV_",         "ENVVAR_DATA_",
      "EV_DATA_",       "SGTYPE_",          "SGTYPE_VAL_", "SIG_GROUP_",
      "SIG_TYPE_REF_",  "SIGTYPE_VALTYPE_", "CAT_DEF_",    "CAT_",
      "FILTER",         "BU_SG_REL_",       "BU_EV_REL_",  "BU_BO_REL_",
      "NS_DESC_",       "SG_MUL_VAL_REL_"};
  return k;
}

const std::unordered_set<std::string_view>& ReadKeywords() {
  static const std::unordered_set<std::string_view> k = {
      "VERSION", "NS_", "BS_",  "BU_",        "BO_",       "SG_",          "CM_",
      "BA_DEF_", "BA_", "VAL_", "VAL_TABLE_", "BO_TX_BU_", "SIG_VALTYPE_", "SG_MUL_VAL_"};
  return k;
}

bool IsKeyword(std::string_view s) {
  return ReadKeywords().count(s) > 0 || SkippedKeywords().count(s) > 0;
}

// Placeholder the editors write where a node belongs but none is meant.
constexpr std::string_view NoNode = "Vector__XXX";
// The editors keep signals not placed in any message in this pseudo-message
// (identifier 0xC0000000): it is no frame.
constexpr std::string_view IndependentSignalsMessage = "VECTOR__INDEPENDENT_SIG_MSG";
// Bits 29 and 30 of a DBC identifier: set, the value names no CAN frame.
constexpr uint32_t DbcReservedIdBits = 0x60000000u;
constexpr int MuxMarkPending = -2;  // multiplexed, switch not yet resolved
// Start bits beyond every data field; bounds the arithmetic of a bad value.
constexpr uint64_t StartBitLimit = 8 * DbcMaxDataBytes;
constexpr std::string_view AttrCycleTime = "GenMsgCycleTime";
constexpr std::string_view AttrFrameFormat = "VFrameFormat";
// The network's protocol: "J1939" makes its 29-bit messages parameter groups.
constexpr std::string_view AttrProtocol = "ProtocolType";

bool IsJ1939Text(std::string_view s) {
  return s.substr(0, 5) == "J1939";
}

struct TMulVal {
  size_t message;
  std::string signal;
  std::string switchName;
  std::vector<TMuxRange> ranges;
  int line;
};

class TDbcParser {
 public:
  TDbcParser(std::string_view text, std::string_view fileName) : lex_(text), file_(fileName) {
    db_.fileName = std::string(fileName);
  }

  // A statement that cannot be read is skipped with a warning naming its
  // line, and reading goes on at the next section that starts a line, as
  // other readers load such files. A file is refused when it does not start
  // with a section keyword (it is no DBC: a text, a picture), when a string
  // is never closed, or when statements had to be skipped and no message is
  // left (a first failure worth naming, not an empty network).
  TDbcDatabase Run() {
    Token t = lex_.Next();
    if (t.kind != TokKind::End && !(t.kind == TokKind::Name && IsKeyword(t.text)))
      Fail(t.line, ExpectedSection(t));
    std::optional<ParseFailure> firstSkip;
    while (t.kind != TokKind::End) {
      try {
        if (t.kind != TokKind::Name) Fail(t.line, ExpectedSection(t));
        Statement(t);
        t = lex_.Next();
      } catch (const ParseFailure& f) {
        if (f.fatal) throw;
        if (!firstSkip) firstSkip = f;
        t = SkipBroken(t, f);
      }
    }
    if (firstSkip && db_.messages.empty()) throw *firstSkip;
    Finish();
    return std::move(db_);
  }

 private:
  // ------------------------------------------------------- token reading
  [[noreturn]] void Fail(int line, const std::string& what) { throw ParseFailure{line, what}; }

  static std::string ExpectedSection(const Token& t) {
    return "expected a section keyword (BO_, SG_, CM_, ...), found " + Describe(t);
  }

  // A keyword first on its line: where a statement that lacks its ";" ends.
  static bool StartsStatement(const Token& t) {
    return t.kind == TokKind::Name && t.firstOnLine && IsKeyword(t.text);
  }

  bool AtStatementEnd() {
    const Token& t = lex_.Peek();
    return (t.kind == TokKind::Punct && t.punct == ';') || t.kind == TokKind::End ||
           StartsStatement(t);
  }

  // Warns about the statement begun at kw, undoes what it left half done,
  // and returns the keyword to go on with (End at the end of the file).
  Token SkipBroken(const Token& kw, const ParseFailure& f) {
    std::string what;
    const std::string_view k = kw.kind == TokKind::Name ? kw.text : std::string_view{};
    if (k == "BO_") {
      what = (brokenName_.empty() ? "this BO_" : "message " + brokenName_) + " and its signals";
      current_ = SkippedMessage;
      if (brokenId_ && *brokenId_ <= UINT32_MAX)
        ignoredIds_.insert(static_cast<uint32_t>(*brokenId_));
    } else if (k == "SG_") {
      what = brokenName_.empty() ? "this SG_" : "signal " + brokenName_;
      if (current_ < db_.messages.size() && !brokenName_.empty())
        skippedSignals_.insert(SignalKey(db_.messages[current_], brokenName_));
    } else if (k == "BA_") {
      what = "this attribute";
    } else if (k == "VAL_") {
      what = "these value labels";
    } else if (k == "CM_") {
      what = "this comment";
    } else if (!k.empty()) {
      what = "this " + std::string(k);
    } else {
      what = "everything up to the next section";
    }
    Warn(f.line, f.what + "; " + what + " skipped");
    // The token that failed may itself begin the next statement.
    const Token& last = lex_.Last();
    if (StartsStatement(last) && last.text.data() != kw.text.data()) return last;
    for (;;) {
      const Token& t = lex_.Peek();
      if (t.kind == TokKind::End || StartsStatement(t)) return lex_.Next();
      lex_.Next();
    }
  }

  void Warn(int line, const std::string& what) {
    db_.warnings.push_back(file_ + ":" + std::to_string(line) + ": " + what);
  }

  Token Expect(TokKind kind, const char* what) {
    Token t = lex_.Next();
    if (t.kind != kind) Fail(t.line, std::string("expected ") + what + ", found " + Describe(t));
    return t;
  }

  void ExpectPunct(char c, const char* where) {
    const Token t = lex_.Next();
    if (t.kind != TokKind::Punct || t.punct != c)
      Fail(t.line, std::string("expected '") + c + "' " + where + ", found " + Describe(t));
  }

  bool PeekPunct(char c) {
    const Token& t = lex_.Peek();
    return t.kind == TokKind::Punct && t.punct == c;
  }

  uint64_t Unsigned(const char* what) {
    const Token t = Expect(TokKind::Number, what);
    uint64_t v = 0;
    const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
    if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size())
      Fail(t.line, std::string("expected ") + what + " (a whole number), found " + Describe(t));
    return v;
  }

  bool Sign() {
    if (PeekPunct('-')) {
      lex_.Next();
      return true;
    }
    if (PeekPunct('+')) lex_.Next();
    return false;
  }

  double Real(const char* what) {
    const bool negative = Sign();
    const Token t = Expect(TokKind::Number, what);
    double v = 0;
    const char* end = t.text.data() + t.text.size();
    const auto r = std::from_chars(t.text.data(), end, v);
    if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
      Fail(t.line, std::string("expected ") + what + ", found " + Describe(t));
    if (r.ec == std::errc::result_out_of_range) {
      // Limits such as 1.8E+308 written by editors: beyond a double, so
      // infinite; a tiny exponent gives 0.
      v = t.text.find("e-") == std::string_view::npos && t.text.find("E-") == std::string_view::npos
              ? HUGE_VAL
              : 0.0;
    }
    return negative ? -v : v;
  }

  // A value-table key: a whole number, negative too; an unsigned one above
  // INT64_MAX keeps its bits (a 64-bit unsigned signal's raw values).
  int64_t Key() {
    const bool negative = Sign();
    const Token t = Expect(TokKind::Number, "a value");
    uint64_t v = 0;
    const auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
    if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size()) {
      // Some tools write keys as "1.0"; a whole number in that form is fine.
      double d = 0;
      const auto rd = std::from_chars(t.text.data(), t.text.data() + t.text.size(), d);
      constexpr double keyLimit = 9.2e18;  // inside int64_t
      if (rd.ec != std::errc() || rd.ptr != t.text.data() + t.text.size() || d >= keyLimit ||
          d != static_cast<double>(static_cast<int64_t>(d)))
        Fail(t.line, "expected a whole number as value, found " + Describe(t));
      v = static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    if (negative) {
      constexpr uint64_t minMagnitude = uint64_t{1} << 63;
      if (v > minMagnitude) Fail(t.line, "the value " + std::string(t.text) + " is too small");
      return static_cast<int64_t>(0 - v);
    }
    return static_cast<int64_t>(v);
  }

  std::string Name(const char* what) { return std::string(Expect(TokKind::Name, what).text); }
  std::string String(const char* what) { return Unescape(Expect(TokKind::String, what).text); }

  // Supplier files often leave out the last ";": a section keyword at the
  // start of a line, or the end of the file, ends the statement too. Else a
  // missing ";" is reported where the statement ended, not at the next one.
  void EndStatement(const char* keyword) {
    if (PeekPunct(';')) {
      lex_.Next();
      return;
    }
    if (AtStatementEnd()) return;
    Fail(lex_.LastLine(),
         std::string("expected ';' to end ") + keyword + ", found " + Describe(lex_.Peek()));
  }

  // Skips to the ";" that ends a statement (or where one that lacks it
  // ends); strings are single tokens, so a ";" inside one does not end it.
  void SkipStatement() {
    while (!AtStatementEnd()) lex_.Next();
    if (PeekPunct(';')) lex_.Next();
  }

  // -------------------------------------------------------- statements
  void Statement(const Token& kw) {
    const std::string_view k = kw.text;
    brokenName_.clear();
    brokenId_.reset();
    if (k != "SG_") current_ = NoMessage;
    if (k == "VERSION") {
      db_.version = String("the version string");
    } else if (k == "NS_") {
      Symbols();
    } else if (k == "BS_") {
      ExpectPunct(':', "after BS_");
      while (lex_.Peek().kind != TokKind::End && lex_.Peek().line == kw.line) lex_.Next();
    } else if (k == "BU_") {
      Nodes(kw);
    } else if (k == "BO_") {
      Message(kw);
    } else if (k == "SG_") {
      Signal(kw);
    } else if (k == "CM_") {
      Comment();
    } else if (k == "BA_DEF_") {
      AttributeDefinition();
    } else if (k == "BA_") {
      Attribute();
    } else if (k == "BA_DEF_DEF_") {
      AttributeDefault();
    } else if (k == "VAL_") {
      Values();
    } else if (k == "VAL_TABLE_") {
      ValueTable();
    } else if (k == "BO_TX_BU_") {
      Senders();
    } else if (k == "SIG_VALTYPE_") {
      ValueType();
    } else if (k == "SG_MUL_VAL_") {
      MuxValues();
    } else if (SkippedKeywords().count(k)) {
      SkipStatement();
    } else {
      UnknownSection(kw);
    }
  }

  // NS_ : followed by the list of symbol names the file may use. The list
  // names section keywords (CM_, BA_DEF_, ...) but never those of the
  // statements that follow it.
  void Symbols() {
    if (PeekPunct(':')) lex_.Next();
    for (;;) {
      const Token& t = lex_.Peek();
      if (t.kind != TokKind::Name || t.text == "BS_" || t.text == "BU_" || t.text == "BO_" ||
          t.text == "SG_")
        return;
      lex_.Next();
    }
  }

  void Nodes(const Token& kw) {
    ExpectPunct(':', "after BU_");
    for (;;) {
      const Token& t = lex_.Peek();
      if (t.kind == TokKind::Punct && t.punct == ',') {
        lex_.Next();
        continue;
      }
      if (t.kind != TokKind::Name || IsKeyword(t.text)) return;
      if (t.line != kw.line && t.column == 0) return;
      db_.nodes.emplace_back(lex_.Next().text);
    }
  }

  // A newer tool's section: skipped to its ";", but never past the start of
  // a known section at the beginning of a line (its ";" may be missing).
  void UnknownSection(const Token& kw) {
    Warn(kw.line, "unknown section " + std::string(kw.text) + " skipped");
    for (;;) {
      const Token& t = lex_.Peek();
      if (t.kind == TokKind::End) return;
      if (StartsStatement(t)) return;
      const Token n = lex_.Next();
      if (n.kind == TokKind::Punct && n.punct == ';') return;
    }
  }

  void Message(const Token& kw) {
    const Token idTok = lex_.Peek();
    const uint64_t raw = Unsigned("the message identifier");
    if (raw > UINT32_MAX)
      Fail(idTok.line, "the message identifier " + std::string(idTok.text) + " is above 32 bits");
    brokenId_ = raw;
    TDbcMessage m;
    m.name = Name("the message name");
    brokenName_ = m.name;
    ExpectPunct(':', "after the message name");
    const Token lenTok = lex_.Peek();
    const uint64_t length = Unsigned("the message length");
    if (lex_.Peek().kind == TokKind::Name && lex_.Peek().line == kw.line) {
      m.transmitter = Name("the transmitter");
      if (m.transmitter == NoNode) m.transmitter.clear();
    }
    m.line = kw.line;
    const auto dbcId = static_cast<uint32_t>(raw);
    m.extended = (dbcId & DbcExtendedFlag) != 0;
    m.id = m.extended ? dbcId & DbcExtendedIdMask : dbcId;

    current_ = SkippedMessage;
    if (m.name == IndependentSignalsMessage) {
      ignoredIds_.insert(dbcId);
      return;
    }
    std::string skipWhy;
    if (m.extended && (dbcId & DbcReservedIdBits) != 0) {
      skipWhy = "its identifier " + std::to_string(dbcId) +
                " has bits 29-30 set, so it names no CAN frame";
    } else if (!m.extended && m.id > DbcStandardIdMax) {
      skipWhy = "its identifier " + std::to_string(dbcId) +
                " is above 0x7FF but bit 31 (extended frame) is not set";
    } else if (length > static_cast<uint64_t>(DbcMaxDataBytes)) {
      skipWhy = "its length " + std::string(lenTok.text) + " is above 64 bytes";
    } else if (byDbcId_.count(dbcId)) {
      skipWhy = "message " + db_.messages[byDbcId_[dbcId]].name + " (line " +
                std::to_string(db_.messages[byDbcId_[dbcId]].line) + ") has the same identifier";
    }
    if (!skipWhy.empty()) {
      Warn(kw.line, "message " + m.name + " skipped: " + skipWhy);
      ignoredIds_.insert(dbcId);
      return;
    }
    m.length = static_cast<int>(length);
    byDbcId_[dbcId] = db_.messages.size();
    current_ = db_.messages.size();
    db_.messages.push_back(std::move(m));
    switchNames_.emplace_back();
  }

  void Signal(const Token& kw) {
    if (current_ == NoMessage) Fail(kw.line, "SG_ outside a message: expected it after a BO_ line");
    TDbcSignal s;
    s.line = kw.line;
    s.name = Name("the signal name");
    brokenName_ = s.name;
    // Multiplexing mark: "M" (switch), "m3" (present when the switch is 3),
    // "m3M" (both: extended multiplexing).
    if (lex_.Peek().kind == TokKind::Name) {
      const Token mark = lex_.Next();
      std::string_view t = mark.text;
      bool ok = true;
      if (t == "M") {
        s.isSwitch = true;
      } else if (t.size() >= 2 && t[0] == 'm') {
        if (t.back() == 'M') {
          s.isSwitch = true;
          t.remove_suffix(1);
        }
        t.remove_prefix(1);
        uint64_t v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        ok = !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() &&
             v <= static_cast<uint64_t>(INT64_MAX);
        s.muxRanges.push_back({static_cast<int64_t>(v), static_cast<int64_t>(v)});
        s.muxSwitch = MuxMarkPending;
      } else {
        ok = false;
      }
      if (!ok)
        Fail(mark.line,
             "expected ':' or a multiplexer mark (M, mN, mNM) after the signal name, found " +
                 Describe(mark));
    }
    ExpectPunct(':', "after the signal name");
    const uint64_t start = Unsigned("the start bit");
    ExpectPunct('|', "between start bit and length");
    const uint64_t length = Unsigned("the signal length");
    ExpectPunct('@', "before the byte order");
    const Token order = Expect(TokKind::Number, "the byte order (0 or 1)");
    if (order.text != "0" && order.text != "1")
      Fail(order.line,
           "expected the byte order 0 (Motorola) or 1 (Intel), found " + Describe(order));
    s.order = order.text == "1" ? TByteOrder::Intel : TByteOrder::Motorola;
    const Token sign = lex_.Next();
    if (sign.kind != TokKind::Punct || (sign.punct != '+' && sign.punct != '-'))
      Fail(sign.line,
           "expected '+' (unsigned) or '-' (signed) after the byte order, found " + Describe(sign));
    s.kind = sign.punct == '-' ? TValueKind::Signed : TValueKind::Unsigned;
    ExpectPunct('(', "before the factor");
    s.factor = Real("the factor");
    ExpectPunct(',', "between factor and offset");
    s.offset = Real("the offset");
    ExpectPunct(')', "after the offset");
    ExpectPunct('[', "before the minimum");
    s.minimum = Real("the minimum");
    ExpectPunct('|', "between minimum and maximum");
    s.maximum = Real("the maximum");
    ExpectPunct(']', "after the maximum");
    const Token unit = Expect(TokKind::String, "the unit string");
    s.unit = Unescape(unit.text);
    for (;;) {
      const Token& t = lex_.Peek();
      if (t.kind == TokKind::End || t.line != unit.endLine) break;
      if (t.kind == TokKind::Punct && t.punct == ',') {
        lex_.Next();
        continue;
      }
      if (t.kind != TokKind::Name) Fail(t.line, "expected a receiving node, found " + Describe(t));
      const Token r = lex_.Next();
      if (r.text != NoNode) s.receivers.emplace_back(r.text);
    }

    if (current_ == SkippedMessage) return;
    TDbcMessage& m = db_.messages[current_];
    if (length == 0 || length > static_cast<uint64_t>(DbcMaxSignalBits)) {
      skippedSignals_.insert(SignalKey(m, s.name));
      Warn(s.line, "signal " + s.name + " skipped: its length " + std::to_string(length) +
                       " is not 1 to 64 bits");
      return;
    }
    if (m.FindSignal(s.name)) {
      skippedSignals_.insert(SignalKey(m, s.name));
      Warn(s.line, "signal " + s.name + " skipped: message " + m.name +
                       " already has a signal of that name");
      return;
    }
    s.length = static_cast<int>(length);
    s.startBit = static_cast<int>(std::min(start, StartBitLimit));
    m.signals.push_back(std::move(s));
    switchNames_[current_].emplace_back();
  }

  // The message a later section names by its DBC identifier; null (and a
  // warning, unless the message was skipped with one already) when none.
  TDbcMessage* MessageById(uint64_t dbcId, int line, const char* section) {
    const auto it = byDbcId_.find(dbcId);
    if (it != byDbcId_.end()) return &db_.messages[it->second];
    if (dbcId <= UINT32_MAX && !ignoredIds_.count(static_cast<uint32_t>(dbcId)))
      Warn(line, std::string(section) + " for identifier " + std::to_string(dbcId) +
                     ", which no message has, skipped");
    return nullptr;
  }

  TDbcSignal* SignalByName(TDbcMessage* m, const std::string& name, int line, const char* section) {
    if (!m) return nullptr;
    for (auto& s : m->signals) {
      if (s.name == name) return &s;
    }
    if (!IsSkippedSignal(*m, name))
      Warn(line, std::string(section) + " for signal " + name + ", which message " + m->name +
                     " does not have, skipped");
    return nullptr;
  }

  // Signals skipped with a warning at their SG_ line are not warned about again.
  bool IsSkippedSignal(const TDbcMessage& m, const std::string& name) const {
    return skippedSignals_.count(SignalKey(m, name)) > 0;
  }
  std::string SignalKey(const TDbcMessage& m, std::string_view name) const {
    return std::to_string(&m - db_.messages.data()) + " " + std::string(name);
  }

  void Comment() {
    const Token t = lex_.Next();
    if (t.kind == TokKind::String) {
      db_.comment = Unescape(t.text);
    } else if (t.kind == TokKind::Name && t.text == "BO_") {
      const uint64_t id = Unsigned("the message identifier");
      std::string text = String("the comment string");
      EndStatement("CM_");
      if (TDbcMessage* m = MessageById(id, t.line, "a comment")) m->comment = std::move(text);
      return;
    } else if (t.kind == TokKind::Name && t.text == "SG_") {
      const uint64_t id = Unsigned("the message identifier");
      const std::string name = Name("the signal name");
      std::string text = String("the comment string");
      EndStatement("CM_");
      if (TDbcSignal* s =
              SignalByName(MessageById(id, t.line, "a comment"), name, t.line, "a comment"))
        s->comment = std::move(text);
      return;
    } else if (t.kind == TokKind::Name && (t.text == "BU_" || t.text == "EV_")) {
      Name(t.text == "BU_" ? "the node name" : "the variable name");
      String("the comment string");
    } else {
      Fail(t.line, "expected a string or BU_, BO_, SG_, EV_ after CM_, found " + Describe(t));
    }
    EndStatement("CM_");
  }

  // Only the value names of the frame-format enumeration are kept.
  void AttributeDefinition() {
    if (lex_.Peek().kind == TokKind::Name) lex_.Next();  // BU_, BO_, SG_, EV_
    const std::string name = String("the attribute name");
    const Token type = Expect(TokKind::Name, "the attribute type (INT, HEX, FLOAT, STRING, ENUM)");
    if (name == AttrFrameFormat && type.text == "ENUM") {
      frameFormats_.clear();
      for (;;) {
        if (AtStatementEnd()) break;
        if (PeekPunct(',')) {
          lex_.Next();
          continue;
        }
        frameFormats_.push_back(String("an enumeration value"));
      }
      EndStatement("BA_DEF_");
      return;
    }
    SkipStatement();
  }

  // Only the defaults that make messages J1939 parameter groups are kept.
  void AttributeDefault() {
    if (lex_.Peek().kind != TokKind::String) return SkipStatement();
    const std::string name = String("the attribute name");
    if ((name == AttrFrameFormat || name == AttrProtocol) && lex_.Peek().kind == TokKind::String) {
      const std::string text = String("the default value");
      EndStatement("BA_DEF_DEF_");
      (name == AttrFrameFormat ? defaultFrameFormat_ : defaultProtocol_) = text;
      return;
    }
    SkipStatement();
  }

  void Attribute() {
    const std::string name = String("the attribute name");
    TDbcMessage* msg = nullptr;
    const bool network = lex_.Peek().kind != TokKind::Name;
    if (!network) {
      const Token object = lex_.Next();
      if (object.text == "BU_" || object.text == "EV_") {
        Name("the object name");
      } else if (object.text == "BO_" || object.text == "SG_") {
        const Token idTok = lex_.Peek();
        const uint64_t id = Unsigned("the message identifier");
        if (object.text == "SG_") {
          Name("the signal name");
        } else {
          if (name == AttrCycleTime || name == AttrFrameFormat)
            msg = MessageById(id, idTok.line, "an attribute");
        }
      } else {
        Fail(object.line,
             "expected BU_, BO_, SG_ or EV_ after the attribute name, found " + Describe(object));
      }
    }
    const Token& v = lex_.Peek();
    const int valueLine = v.line;
    if (v.kind == TokKind::String) {
      const std::string text = String("the attribute value");
      EndStatement("BA_");
      if (msg && name == AttrFrameFormat) msg->frameFormat = text;
      if (network && name == AttrProtocol) protocol_ = text;
    } else {
      const double value = Real("the attribute value");
      EndStatement("BA_");
      if (msg && name == AttrCycleTime) {
        if (value >= 0 && value <= INT32_MAX &&
            value == static_cast<double>(static_cast<int>(value)))
          msg->cycleTimeMs = static_cast<int>(value);
        else
          Warn(valueLine,
               "cycle time of message " + msg->name + " is no whole number of ms; skipped");
      } else if (msg && name == AttrFrameFormat) {
        frameFormatIndex_.emplace_back(msg - db_.messages.data(), value);
      }
    }
  }

  std::vector<TValueLabel> Labels() {
    std::vector<TValueLabel> labels;
    while (!AtStatementEnd()) {
      TValueLabel l;
      l.value = Key();
      l.label = String("the label string");
      labels.push_back(std::move(l));
    }
    return labels;
  }

  void Values() {
    if (lex_.Peek().kind == TokKind::Name) {  // labels of an environment variable
      SkipStatement();
      return;
    }
    const Token idTok = lex_.Peek();
    const uint64_t id = Unsigned("the message identifier");
    const std::string name = Name("the signal name");
    std::vector<TValueLabel> labels = Labels();
    EndStatement("VAL_");
    if (TDbcSignal* s =
            SignalByName(MessageById(id, idTok.line, "labels"), name, idTok.line, "labels"))
      s->labels = std::move(labels);
  }

  void ValueTable() {
    TValueTable t;
    t.name = Name("the value table name");
    t.labels = Labels();
    EndStatement("VAL_TABLE_");
    SortLabels(t.labels);
    db_.valueTables.push_back(std::move(t));
  }

  void Senders() {
    const Token idTok = lex_.Peek();
    const uint64_t id = Unsigned("the message identifier");
    ExpectPunct(':', "after the message identifier");
    std::vector<std::string> names;
    while (!AtStatementEnd()) {
      if (PeekPunct(',')) {
        lex_.Next();
        continue;
      }
      names.push_back(Name("a transmitting node"));
    }
    EndStatement("BO_TX_BU_");
    if (TDbcMessage* m = MessageById(id, idTok.line, "transmitters")) m->senders = std::move(names);
  }

  void ValueType() {
    const Token idTok = lex_.Peek();
    const uint64_t id = Unsigned("the message identifier");
    const std::string name = Name("the signal name");
    if (PeekPunct(':')) lex_.Next();
    const Token type = Expect(TokKind::Number, "the value type (0, 1 or 2)");
    if (type.text != "0" && type.text != "1" && type.text != "2")
      Fail(type.line,
           "expected the value type 0 (integer), 1 (float) or 2 (double), found " + Describe(type));
    EndStatement("SIG_VALTYPE_");
    TDbcSignal* s =
        SignalByName(MessageById(id, idTok.line, "a value type"), name, idTok.line, "a value type");
    if (!s) return;
    if (type.text == "1") s->kind = TValueKind::Float32;
    if (type.text == "2") s->kind = TValueKind::Float64;
  }

  void MuxValues() {
    const Token idTok = lex_.Peek();
    const uint64_t id = Unsigned("the message identifier");
    TMulVal mv;
    mv.line = idTok.line;
    mv.signal = Name("the signal name");
    mv.switchName = Name("the multiplexer switch name");
    for (;;) {
      TMuxRange r;
      const Token lo = lex_.Peek();
      r.lo =
          static_cast<int64_t>(std::min<uint64_t>(Unsigned("the lowest switch value"), INT64_MAX));
      ExpectPunct('-', "between the lowest and highest switch value");
      r.hi =
          static_cast<int64_t>(std::min<uint64_t>(Unsigned("the highest switch value"), INT64_MAX));
      if (r.hi < r.lo)
        Fail(lo.line, "the switch value range " + std::to_string(r.lo) + "-" +
                          std::to_string(r.hi) + " is reversed");
      mv.ranges.push_back(r);
      if (!PeekPunct(',')) break;
      lex_.Next();
    }
    EndStatement("SG_MUL_VAL_");
    TDbcMessage* m = MessageById(id, idTok.line, "switch values");
    if (!SignalByName(m, mv.signal, idTok.line, "switch values")) return;
    mv.message = static_cast<size_t>(m - db_.messages.data());
    mulVals_.push_back(std::move(mv));
  }

  // ------------------------------------------------------------- finish
  static void SortLabels(std::vector<TValueLabel>& labels) {
    std::stable_sort(labels.begin(), labels.end(),
                     [](const TValueLabel& a, const TValueLabel& b) { return a.value < b.value; });
    labels.erase(
        std::unique(labels.begin(), labels.end(),
                    [](const TValueLabel& a, const TValueLabel& b) { return a.value == b.value; }),
        labels.end());
  }

  // Layout and checks that need the whole file: value types, bit positions,
  // multiplexer chains, the identifier index.
  void Finish() {
    for (const auto& mv : mulVals_) {
      TDbcMessage& m = db_.messages[mv.message];
      for (size_t i = 0; i < m.signals.size(); ++i) {
        if (m.signals[i].name != mv.signal) continue;
        m.signals[i].muxRanges = mv.ranges;
        m.signals[i].muxSwitch = MuxMarkPending;
        switchNames_[mv.message][i] = mv.switchName;
      }
    }
    for (size_t k = 0; k < db_.messages.size(); ++k)
      FinishMessage(db_.messages[k], switchNames_[k]);
    // The value is the index of a name in the enumeration; one that names
    // none is kept as the number it is.
    for (const auto& [index, value] : frameFormatIndex_) {
      TDbcMessage& m = db_.messages[static_cast<size_t>(index)];
      const bool inRange = value >= 0 && value < static_cast<double>(frameFormats_.size());
      const auto i = inRange ? static_cast<size_t>(value) : 0;
      if (inRange && static_cast<double>(i) == value) {
        m.frameFormat = frameFormats_[i];
      } else {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, value);
        m.frameFormat.assign(buf, r.ptr);
      }
    }
    // A message's own frame format decides; without one, a J1939 network or
    // a J1939 default makes every 29-bit message a parameter group.
    const bool j1939Network = IsJ1939Text(protocol_ ? *protocol_ : defaultProtocol_);
    for (auto& m : db_.messages) {
      if (!m.extended) continue;
      m.j1939 = m.frameFormat.empty() ? j1939Network || IsJ1939Text(defaultFrameFormat_)
                                      : IsJ1939Text(m.frameFormat);
    }
    db_.IndexMessages();
  }

  void FinishMessage(TDbcMessage& m, std::vector<std::string>& switchNames) {
    std::vector<bool> drop(m.signals.size(), false);
    const auto dropNow = [&]() {
      size_t w = 0;
      for (size_t i = 0; i < m.signals.size(); ++i) {
        if (drop[i]) continue;
        if (w != i) {
          m.signals[w] = std::move(m.signals[i]);
          switchNames[w] = std::move(switchNames[i]);
        }
        ++w;
      }
      m.signals.resize(w);
      switchNames.resize(w);
      drop.assign(w, false);
    };

    for (size_t i = 0; i < m.signals.size(); ++i) {
      TDbcSignal& s = m.signals[i];
      SortLabels(s.labels);
      const int want = s.kind == TValueKind::Float32 ? 32 : 64;
      if (s.IsFloat() && s.length != want) {
        Warn(s.line, "signal " + s.name + " skipped: a " + (want == 32 ? "float" : "double") +
                         " needs " + std::to_string(want) + " bits, it has " +
                         std::to_string(s.length));
        drop[i] = true;
        continue;
      }
      if (s.order == TByteOrder::Intel) {
        s.pos = s.startBit;
      } else {
        s.pos = (s.startBit / DbcBitsPerByte) * DbcBitsPerByte + (DbcBitsPerByte - 1) -
                s.startBit % DbcBitsPerByte;
      }
      const int last = s.pos + s.length - 1;
      if (last >= m.length * DbcBitsPerByte || s.pos < 0) {
        Warn(s.line, "signal " + s.name + " skipped: it does not fit in the " +
                         std::to_string(m.length) + " bytes of message " + m.name);
        drop[i] = true;
        continue;
      }
      s.bytesNeeded = last / DbcBitsPerByte + 1;
      s.mask = s.length >= DbcMaxSignalBits ? ~uint64_t{0} : (uint64_t{1} << s.length) - 1;
    }
    dropNow();

    // Multiplexer chains; every drop may orphan signals that depend on it.
    for (;;) {
      int plainSwitch = -1;
      int plainSwitches = 0;
      for (size_t i = 0; i < m.signals.size(); ++i) {
        if (m.signals[i].isSwitch && m.signals[i].muxRanges.empty()) {
          plainSwitch = static_cast<int>(i);
          ++plainSwitches;
        }
      }
      bool dropped = false;
      for (size_t i = 0; i < m.signals.size(); ++i) {
        TDbcSignal& s = m.signals[i];
        if (s.muxRanges.empty()) continue;
        int target = -1;
        if (switchNames[i].empty()) {
          if (plainSwitches == 1) target = plainSwitch;
        } else {
          for (size_t j = 0; j < m.signals.size(); ++j) {
            if (m.signals[j].name == switchNames[i]) target = static_cast<int>(j);
          }
        }
        if (target < 0 || target == static_cast<int>(i) ||
            m.signals[static_cast<size_t>(target)].IsFloat()) {
          std::string what;
          if (!switchNames[i].empty() && target < 0)
            what = "its multiplexer switch " + switchNames[i] + " is not in message " + m.name;
          else if (!switchNames[i].empty() && target >= 0 &&
                   m.signals[static_cast<size_t>(target)].IsFloat())
            what = "its multiplexer switch " + switchNames[i] + " is a float";
          else if (target == static_cast<int>(i))
            what = "it is its own multiplexer switch";
          else
            what = plainSwitches == 0
                       ? "message " + m.name + " has no multiplexer switch (M)"
                       : "message " + m.name +
                             " has several switches (M) and no SG_MUL_VAL_ says which is its";
          Warn(s.line, "signal " + s.name + " skipped: " + what);
          drop[i] = true;
          dropped = true;
        } else {
          s.muxSwitch = target;
        }
      }
      if (!dropped) {
        // A chain that comes back to itself never settles.
        for (size_t i = 0; i < m.signals.size(); ++i) {
          int at = m.signals[i].muxSwitch;
          size_t steps = 0;
          while (at >= 0 && steps <= m.signals.size()) {
            at = m.signals[static_cast<size_t>(at)].muxSwitch;
            ++steps;
          }
          if (at >= 0) {
            Warn(m.signals[i].line, "signal " + m.signals[i].name +
                                        " skipped: its multiplexer chain runs in a circle");
            drop[i] = true;
            dropped = true;
          }
        }
      }
      if (!dropped) break;
      // Indices change: resolve again by name, the plain switch included.
      for (size_t i = 0; i < m.signals.size(); ++i) {
        if (!m.signals[i].muxRanges.empty()) m.signals[i].muxSwitch = MuxMarkPending;
      }
      dropNow();
    }

    for (auto& s : m.signals) {
      if (s.muxSwitch >= 0) m.signals[static_cast<size_t>(s.muxSwitch)].isSwitch = true;
    }
    // Switches after the switches they depend on.
    std::vector<uint8_t> placed(m.signals.size(), 0);
    const auto place = [&](auto&& self, int i) -> void {
      if (placed[static_cast<size_t>(i)]) return;
      placed[static_cast<size_t>(i)] = 1;
      const TDbcSignal& s = m.signals[static_cast<size_t>(i)];
      if (s.muxSwitch >= 0) self(self, s.muxSwitch);
      if (s.isSwitch) {
        m.signals[static_cast<size_t>(i)].switchSlot = static_cast<int>(m.switches.size());
        m.switches.push_back(i);
      }
    };
    for (size_t i = 0; i < m.signals.size(); ++i) place(place, static_cast<int>(i));
  }

  static constexpr size_t NoMessage = SIZE_MAX;
  static constexpr size_t SkippedMessage = SIZE_MAX - 1;

  TLexer lex_;
  std::string file_;
  TDbcDatabase db_;
  size_t current_ = NoMessage;
  std::unordered_map<uint64_t, size_t> byDbcId_;
  std::unordered_set<uint32_t> ignoredIds_;
  // Per message, per signal: the switch SG_MUL_VAL_ names ("" = the message's M).
  std::vector<std::vector<std::string>> switchNames_;
  std::vector<TMulVal> mulVals_;
  std::vector<std::string> frameFormats_;
  std::vector<std::pair<ptrdiff_t, double>> frameFormatIndex_;
  std::string defaultFrameFormat_;
  std::string defaultProtocol_;
  std::optional<std::string> protocol_;
  std::unordered_set<std::string> skippedSignals_;  // "message-index name"
  // What the statement being read has named so far, for the warning when it
  // cannot be read to its end.
  std::string brokenName_;
  std::optional<uint64_t> brokenId_;
};

}  // namespace

std::string DbcTextToUtf8(std::string_view bytes) {
  if (bytes.substr(0, Utf8Bom.size()) == Utf8Bom) bytes.remove_prefix(Utf8Bom.size());
  if (IsUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<TDbcDatabase> ParseDbc(std::string_view bytes, std::string_view fileName,
                                     std::string* why) {
  const std::string text = DbcTextToUtf8(bytes);
  try {
    TDbcParser parser(text, fileName);
    return parser.Run();
  } catch (const ParseFailure& f) {
    if (why) *why = std::string(fileName) + ":" + std::to_string(f.line) + ": " + f.what;
    return std::nullopt;
  }
}

bool ReadDbcBytes(const std::string& path, std::string* bytes, std::string* why) {
  namespace fs = std::filesystem;
  const auto fail = [&](const std::string& reason) {
    if (why) *why = path + ": " + reason;
    return false;
  };
  const auto tooLarge = [&] {
    return fail("larger than " + std::to_string(DbcFileMaxBytes / (1024 * 1024)) +
                " MiB, far more than any DBC file");
  };
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail(ec.message());
  if (fs::is_directory(st)) return fail(std::strerror(EISDIR));
  if (!fs::is_regular_file(st)) return fail("not a regular file");
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  if (size > static_cast<uintmax_t>(DbcFileMaxBytes)) return tooLarge();

  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return fail(std::strerror(errno ? errno : ENOENT));
  // The size read may change under us (a file still being written): the
  // limit holds for what is read, not for what was stated.
  bytes->clear();
  bytes->resize(static_cast<size_t>(size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes->size()) {
      if (bytes->size() > static_cast<size_t>(DbcFileMaxBytes)) return tooLarge();
      bytes->resize(std::min(bytes->size() * 2, static_cast<size_t>(DbcFileMaxBytes) + 1));
    }
    errno = 0;
    const size_t n = std::fread(bytes->data() + have, 1, bytes->size() - have, f.get());
    have += n;
    if (n == 0) break;
  }
  if (std::ferror(f.get())) return fail(std::strerror(errno ? errno : EIO));
  bytes->resize(have);
  return true;
}

std::optional<TDbcDatabase> ReadDbcFile(const std::string& path, std::string* why) {
  std::string bytes;
  if (!ReadDbcBytes(path, &bytes, why)) return std::nullopt;
  return ParseDbc(bytes, path, why);
}
