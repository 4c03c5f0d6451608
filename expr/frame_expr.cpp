#include "expr/frame_expr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

#include "dbc/dbc_codec.h"
#include "dbc/dbc_model.h"

namespace {

constexpr double Missing = std::numeric_limits<double>::quiet_NaN();
constexpr int ClosestNames = 3;
// Parentheses and `not`s nested deeper than this are refused: the compiler
// recurses on them, and an expression comes from the command line.
constexpr int MaxNesting = 100;
constexpr int MicrosPerSecond = 1000000;

// The compiled program: steps run in order over a stack of doubles, with
// jumps for and/or so the rest is skipped once the answer is known. A value
// the frame does not have (dt of a first frame, a byte past its length, a
// signal it does not carry) is NaN, which fails every comparison by itself;
// only != needs telling. Conditions are 1 and 0.
//   id & 0x700 == 0x100 and ext
//   -> FieldId, PushConst 0x700, BitAnd, PushConst 0x100, CmpEq, AndJump 8, FieldExt, Truth
enum Op : uint8_t {
  PushConst,
  FieldId,
  FieldExt,
  FieldRtr,
  FieldFd,
  FieldBrs,
  FieldErr,
  FieldChan,
  FieldDir,
  FieldLen,
  FieldTime,
  FieldDt,
  DataByte,     // arg: index
  SignalValue,  // arg: slot
  LastValue,    // arg: slot
  BitAnd,
  CmpEq,
  CmpNe,
  CmpLt,
  CmpLe,
  CmpGt,
  CmpGe,
  InRange,     // value: low end; the next step's value: high end
  MatchBytes,  // arg: pattern
  MsgIs,       // arg: message
  MsgIsNot,    // arg: message
  Truth,
  Not,
  AndJump,  // false on top: jump to arg keeping it; else pop
  OrJump,   // true on top: jump to arg keeping it; else pop
};

bool Present(double v) {
  return v == v;
}

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != hay.end();
}

// Case-insensitive edit distance, for naming the closest names.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string Closest(std::string_view name, const std::vector<std::string_view>& names) {
  // A name that holds the other (Speed, EngineSpeed) is closer than any
  // edit distance says.
  std::vector<std::pair<size_t, std::string_view>> ranked;
  ranked.reserve(names.size());
  for (const auto n : names) {
    const bool holds = !name.empty() && (ContainsNoCase(n, name) || ContainsNoCase(name, n));
    ranked.emplace_back(holds ? 0 : 1 + Distance(name, n), n);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::string out;
  for (size_t i = 0; i < ranked.size() && i < ClosestNames; ++i) {
    if (i > 0) out += ", ";
    out += ranked[i].second;
  }
  return out;
}

enum class Tok { End, Number, Name, String, Op };

struct Token {
  Tok kind = Tok::End;
  std::string_view text;  // Op: the operator; String: the inside
  double number = 0;
  bool whole = false;  // Number: written without fraction or exponent
  int column = 1;
  int dot = 0;  // Name: offset of the dot of Message.Signal, 0 when none
};

bool NameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// Booleans and numbers are told apart while compiling: `and` takes
// conditions, `>` takes numbers.
enum class Kind { Number, Condition };

}  // namespace

class ExprCompiler {
 public:
  ExprCompiler(std::string_view text, const TDbcDatabase* db, FrameExpr& out)
      : text_(text), db_(db), out_(out) {}

  bool Run(ExprError* error) {
    if (!Next()) return Fail(error);
    if (tok_.kind == Tok::End) {
      Mistake(tok_.column, "expected a condition");
      return Fail(error);
    }
    Kind k;
    if (!Or(&k)) return Fail(error);
    AsCondition(k);
    if (tok_.kind != Tok::End) {
      if (IsCompare(tok_))
        Mistake(tok_.column, "comparisons do not chain: join them with 'and'");
      else
        Mistake(tok_.column, "expected 'and', 'or' or the end");
      return Fail(error);
    }
    return true;
  }

 private:
  bool Fail(ExprError* error) {
    if (error) *error = error_;
    return false;
  }
  bool Mistake(int column, std::string message) {
    if (error_.message.empty()) error_ = {column, std::move(message)};
    return false;
  }
  int ColumnOf(size_t at) const { return static_cast<int>(at) + 1; }

  // ---- tokens ----
  bool Next() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    tok_ = Token{};
    tok_.column = ColumnOf(pos_);
    if (pos_ >= text_.size()) {
      tok_.kind = Tok::End;
      return true;
    }
    const size_t start = pos_;
    const char c = text_[pos_];
    if (Digit(c)) return LexNumber(start);
    if (NameStart(c)) {
      while (pos_ < text_.size() && NameChar(text_[pos_])) ++pos_;
      if (pos_ + 1 < text_.size() && text_[pos_] == '.' && NameStart(text_[pos_ + 1])) {
        tok_.dot = static_cast<int>(pos_ - start);
        ++pos_;
        while (pos_ < text_.size() && NameChar(text_[pos_])) ++pos_;
      }
      tok_.kind = Tok::Name;
      tok_.text = text_.substr(start, pos_ - start);
      return true;
    }
    if (c == '"') {
      const size_t close = text_.find('"', start + 1);
      if (close == std::string_view::npos) return Mistake(tok_.column, "expected a closing '\"'");
      tok_.kind = Tok::String;
      tok_.text = text_.substr(start + 1, close - start - 1);
      pos_ = close + 1;
      return true;
    }
    static constexpr std::string_view TwoChar[] = {"==", "!=", "<=", ">=", ".."};
    for (const auto op : TwoChar) {
      if (text_.substr(start, 2) == op) {
        tok_.kind = Tok::Op;
        tok_.text = op;
        pos_ += 2;
        return true;
      }
    }
    if (std::string_view("<>&~()[]-").find(c) != std::string_view::npos) {
      tok_.kind = Tok::Op;
      tok_.text = text_.substr(start, 1);
      ++pos_;
      return true;
    }
    if (c == '=') return Mistake(tok_.column, "expected '==' (one '=' is not a comparison)");
    return Mistake(tok_.column, std::string("unexpected '") + c + "'");
  }

  bool LexNumber(size_t start) {
    tok_.kind = Tok::Number;
    if (text_[start] == '0' && start + 1 < text_.size() &&
        (text_[start + 1] == 'x' || text_[start + 1] == 'X')) {
      size_t end = start + 2;
      while (end < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[end]))) ++end;
      uint64_t v = 0;
      const auto r = std::from_chars(text_.data() + start + 2, text_.data() + end, v, 16);
      if (end == start + 2 || r.ec != std::errc{})
        return Mistake(ColumnOf(start + 2), "expected hex digits after '0x'");
      tok_.number = static_cast<double>(v);
      tok_.whole = true;
      pos_ = end;
    } else {
      size_t end = start;
      while (end < text_.size() && Digit(text_[end])) ++end;
      tok_.whole = true;
      // A fraction needs a digit after the dot, so 10..20 is a range.
      if (end + 1 < text_.size() && text_[end] == '.' && Digit(text_[end + 1])) {
        tok_.whole = false;
        ++end;
        while (end < text_.size() && Digit(text_[end])) ++end;
      }
      if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
        size_t e = end + 1;
        if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
        if (e < text_.size() && Digit(text_[e])) {
          tok_.whole = false;
          end = e;
          while (end < text_.size() && Digit(text_[end])) ++end;
        }
      }
      const auto r = std::from_chars(text_.data() + start, text_.data() + end, tok_.number);
      if (r.ec != std::errc{}) return Mistake(tok_.column, "expected a number");
      pos_ = end;
    }
    if (pos_ < text_.size() && NameChar(text_[pos_]))
      return Mistake(ColumnOf(pos_), "expected an operator after the number");
    tok_.text = text_.substr(start, pos_ - start);
    return true;
  }

  bool IsOp(std::string_view op) const { return tok_.kind == Tok::Op && tok_.text == op; }
  bool IsWord(std::string_view w) const { return tok_.kind == Tok::Name && tok_.text == w; }
  static bool IsCompare(const Token& t) {
    if (t.kind == Tok::Op)
      return t.text == "==" || t.text == "!=" || t.text == "<" || t.text == "<=" || t.text == ">" ||
             t.text == ">=";
    return t.kind == Tok::Name && t.text == "in";
  }
  std::string Shown() const {
    if (tok_.kind == Tok::End) return "the end";
    return "'" + std::string(tok_.text) + "'";
  }

  void Emit(uint8_t op, int32_t arg = 0, double value = 0) {
    out_.program_.push_back({op, arg, value});
  }
  int32_t Here() const { return static_cast<int32_t>(out_.program_.size()); }

  // ---- grammar, loosest first ----
  // Each part tells whether it made a number or a condition; a number
  // joined by and/or/not, or standing alone, is true when present and not 0.
  void AsCondition(Kind k) {
    if (k == Kind::Number) Emit(Truth);
  }

  bool Or(Kind* kind) {
    if (!And(kind)) return false;
    if (!IsWord("or")) return true;
    AsCondition(*kind);
    std::vector<int32_t> jumps;
    while (IsWord("or")) {
      jumps.push_back(Here());
      Emit(OrJump);
      Kind k;
      if (!Next() || !And(&k)) return false;
      AsCondition(k);
    }
    for (const auto j : jumps) out_.program_[static_cast<size_t>(j)].arg = Here();
    *kind = Kind::Condition;
    return true;
  }

  bool And(Kind* kind) {
    if (!Not(kind)) return false;
    if (!IsWord("and")) return true;
    AsCondition(*kind);
    std::vector<int32_t> jumps;
    while (IsWord("and")) {
      jumps.push_back(Here());
      Emit(AndJump);
      Kind k;
      if (!Next() || !Not(&k)) return false;
      AsCondition(k);
    }
    for (const auto j : jumps) out_.program_[static_cast<size_t>(j)].arg = Here();
    *kind = Kind::Condition;
    return true;
  }

  bool Deeper() {
    if (++depth_ <= MaxNesting) return true;
    return Mistake(tok_.column, "nested too deeply");
  }

  bool Not(Kind* kind) {
    if (IsWord("not")) {
      if (!Deeper() || !Next()) return false;
      if (tok_.kind == Tok::End) return Mistake(tok_.column, "expected a condition after 'not'");
      Kind k;
      if (!Not(&k)) return false;
      --depth_;
      AsCondition(k);
      Emit(::Not);
      *kind = Kind::Condition;
      return true;
    }
    return Comparison(kind);
  }

  bool Comparison(Kind* kind) {
    Kind left;
    if (!Term(&left)) return false;
    if (!IsCompare(tok_)) {
      *kind = left;
      return true;
    }
    if (left != Kind::Number)
      return Mistake(tok_.column, "expected a number before '" + std::string(tok_.text) + "'");
    const Token op = tok_;
    if (!Next()) return false;
    if (op.text == "in") {
      double lo, hi;
      if (!Literal(&lo, "after 'in'")) return false;
      if (!IsOp("..")) return Mistake(tok_.column, "expected '..' after the low end of the range");
      if (!Next() || !Literal(&hi, "after '..'")) return false;
      Emit(InRange, 0, lo);
      Emit(PushConst, 0, hi);  // the high end, read by InRange
      if (IsCompare(tok_))
        return Mistake(tok_.column, "comparisons do not chain: join them with 'and'");
      *kind = Kind::Condition;
      return true;
    }
    const std::string after = "after '" + std::string(op.text) + "'";
    if (tok_.kind == Tok::End || tok_.kind == Tok::String ||
        (tok_.kind == Tok::Op && !IsOp("(") && !IsOp("-")) ||
        (tok_.kind == Tok::Name && (IsWord("and") || IsWord("or") || IsWord("not"))))
      return Mistake(tok_.column, "expected a number " + after);
    const int rightColumn = tok_.column;
    Kind right;
    if (!Term(&right)) return false;
    if (right != Kind::Number) return Mistake(rightColumn, "expected a number " + after);
    static constexpr std::pair<std::string_view, Op> Ops[] = {
        {"==", CmpEq}, {"!=", CmpNe}, {"<", CmpLt}, {"<=", CmpLe}, {">", CmpGt}, {">=", CmpGe}};
    for (const auto& [text, code] : Ops)
      if (op.text == text) Emit(code);
    if (IsCompare(tok_))
      return Mistake(tok_.column, "comparisons do not chain: join them with 'and'");
    *kind = Kind::Condition;
    return true;
  }

  // A number written in the expression, maybe negative.
  bool Literal(double* v, const std::string& where) {
    bool negative = false;
    if (IsOp("-")) {
      negative = true;
      if (!Next()) return false;
    }
    if (tok_.kind != Tok::Number) return Mistake(tok_.column, "expected a number " + where);
    *v = negative ? -tok_.number : tok_.number;
    return Next();
  }

  bool Term(Kind* kind) {
    const int firstColumn = tok_.column;
    if (!Operand(kind)) return false;
    while (IsOp("&")) {
      if (*kind != Kind::Number) return Mistake(firstColumn, "expected a number before '&'");
      if (!Next()) return false;
      const int column = tok_.column;
      Kind right;
      if (tok_.kind == Tok::End || (tok_.kind == Tok::Op && !IsOp("(")))
        return Mistake(column, "expected a number after '&'");
      if (!Operand(&right)) return false;
      if (right != Kind::Number) return Mistake(column, "expected a number after '&'");
      Emit(BitAnd);
    }
    return true;
  }

  bool Operand(Kind* kind) {
    *kind = Kind::Number;
    if (IsOp("(")) {
      if (!Deeper() || !Next()) return false;
      // A parenthesised part is a condition or a number: (id & 0xF0) == 0x10.
      if (!Or(kind)) return false;
      if (!IsOp(")")) return Mistake(tok_.column, "expected ')' instead of " + Shown());
      --depth_;
      return Next();
    }
    if (IsOp("-")) {
      double v;
      if (!Literal(&v, "after '-'")) return false;
      Emit(PushConst, 0, v);
      return true;
    }
    if (tok_.kind == Tok::Number) {
      Emit(PushConst, 0, tok_.number);
      return Next();
    }
    if (tok_.kind == Tok::String)
      return Mistake(tok_.column, "a quoted text stands only after msg or dir");
    if (tok_.kind != Tok::Name) {
      if (tok_.kind == Tok::End) return Mistake(tok_.column, "expected a condition");
      return Mistake(tok_.column, "expected a field, a number or '(' instead of " + Shown());
    }
    if (tok_.dot > 0) return SignalName(SignalValue, kind);
    const std::string_view w = tok_.text;
    static constexpr std::pair<std::string_view, Op> Fields[] = {
        {"id", FieldId},     {"ext", FieldExt}, {"rtr", FieldRtr},   {"fd", FieldFd},
        {"brs", FieldBrs},   {"err", FieldErr}, {"chan", FieldChan}, {"len", FieldLen},
        {"time", FieldTime}, {"dt", FieldDt}};
    for (const auto& [name, code] : Fields) {
      if (w == name) {
        if (code == FieldDt) out_.usesDt_ = true;
        Emit(code);
        return Next();
      }
    }
    if (w == "data") return Data(kind);
    if (w == "dir") return Dir(kind);
    if (w == "msg") return Msg(kind);
    if (w == "last") return Last(kind);
    if (w == "and" || w == "or" || w == "not" || w == "in")
      return Mistake(tok_.column, "expected a condition before '" + std::string(w) + "'");
    if (db_ && db_->FindMessage(w))
      return Mistake(tok_.column, "'" + std::string(w) + "' is a message: write msg == " +
                                      std::string(w) + " or " + std::string(w) + ".Signal");
    return Mistake(tok_.column, "unknown field '" + std::string(w) +
                                    "'; expected id, ext, rtr, fd, brs, err, chan, dir, len, "
                                    "data, time, dt, msg, last(...) or Message.Signal");
  }

  bool SignalName(Op op, Kind* kind) {
    const std::string_view m = tok_.text.substr(0, static_cast<size_t>(tok_.dot));
    const std::string_view s = tok_.text.substr(static_cast<size_t>(tok_.dot) + 1);
    if (!db_) return Mistake(tok_.column, "a signal name needs a DBC file (--dbc FILE)");
    const TDbcMessage* msg = db_->FindMessage(m);
    if (!msg) return UnknownMessage(m, tok_.column);
    const TDbcSignal* sig = msg->FindSignal(s);
    if (!sig) {
      std::vector<std::string_view> names;
      for (const auto& x : msg->signals) names.push_back(x.name);
      return Mistake(tok_.column + tok_.dot + 1, "message " + msg->name + " has no signal '" +
                                                     std::string(s) +
                                                     "'; closest: " + Closest(s, names));
    }
    int32_t slot = -1;
    for (size_t i = 0; i < out_.slots_.size(); ++i)
      if (out_.slots_[i].signal == sig) slot = static_cast<int32_t>(i);
    if (slot < 0) {
      slot = static_cast<int32_t>(out_.slots_.size());
      out_.slots_.push_back({msg, sig, Missing, Missing});
    }
    Emit(op, slot);
    *kind = Kind::Number;
    return Next();
  }

  bool UnknownMessage(std::string_view m, int column) {
    std::vector<std::string_view> names;
    for (const auto& x : db_->messages) names.push_back(x.name);
    return Mistake(column,
                   "unknown message '" + std::string(m) + "'; closest: " + Closest(m, names));
  }

  bool Last(Kind* kind) {
    if (!Next()) return false;
    if (!IsOp("(")) return Mistake(tok_.column, "expected '(' after 'last'");
    if (!Next()) return false;
    if (tok_.kind != Tok::Name || tok_.dot == 0)
      return Mistake(tok_.column, "expected Message.Signal after 'last('");
    if (!SignalName(LastValue, kind)) return false;
    if (!IsOp(")")) return Mistake(tok_.column, "expected ')' after the signal");
    return Next();
  }

  bool Data(Kind* kind) {
    if (!Next()) return false;
    int at = -1;
    if (IsOp("[")) {
      if (!Next()) return false;
      if (tok_.kind != Tok::Number || !tok_.whole || tok_.number >= MaxFdLen)
        return Mistake(tok_.column, "expected a byte index 0..63 after '['");
      const int index = static_cast<int>(tok_.number);
      if (!Next()) return false;
      if (IsOp("..")) {
        if (!Next()) return false;
        if (!IsOp("]")) return Mistake(tok_.column, "expected ']' after '..'");
        if (!Next()) return false;
        if (!IsOp("~")) return Mistake(tok_.column, "expected '~' after data[k..]");
        at = index;
      } else {
        if (!IsOp("]")) return Mistake(tok_.column, "expected ']' after the byte index");
        Emit(DataByte, index);
        *kind = Kind::Number;
        return Next();
      }
    }
    if (!IsOp("~")) return Mistake(tok_.column, "expected '[' or '~' after 'data'");
    if (!Next()) return false;
    if (tok_.kind != Tok::String)
      return Mistake(tok_.column, "expected a quoted byte pattern after '~', like \"12 ?? 34\"");
    FrameExpr::Pattern p;
    p.at = at;
    const std::string_view s = tok_.text;
    const int base = tok_.column + 1;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == ' ') {
        ++i;
        continue;
      }
      if (i + 1 >= s.size() || s[i + 1] == ' ')
        return Mistake(base + static_cast<int>(i), "expected two hex digits or ?? in the pattern");
      if (s[i] == '?' && s[i + 1] == '?') {
        p.bytes.push_back(0);
        p.mask.push_back(0);
      } else {
        uint8_t b = 0;
        const auto r = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
        if (r.ec != std::errc{} || r.ptr != s.data() + i + 2)
          return Mistake(base + static_cast<int>(i),
                         "expected two hex digits or ?? in the pattern");
        p.bytes.push_back(b);
        p.mask.push_back(0xFF);
      }
      i += 2;
    }
    if (p.bytes.empty()) return Mistake(base, "expected bytes in the pattern");
    if (p.bytes.size() > MaxFdLen) return Mistake(base, "the pattern is longer than a frame");
    Emit(MatchBytes, static_cast<int32_t>(out_.patterns_.size()));
    out_.patterns_.push_back(std::move(p));
    *kind = Kind::Condition;
    return Next();
  }

  bool EqualityAfter(std::string_view field, bool* equal) {
    if (!Next()) return false;
    if (!IsOp("==") && !IsOp("!="))
      return Mistake(tok_.column, "expected '==' or '!=' after '" + std::string(field) + "'");
    *equal = tok_.text == "==";
    return Next();
  }

  bool Dir(Kind* kind) {
    bool equal;
    if (!EqualityAfter("dir", &equal)) return false;
    std::string w;
    if (tok_.kind == Tok::Name || tok_.kind == Tok::String) w = tok_.text;
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w != "rx" && w != "tx") return Mistake(tok_.column, "expected rx or tx");
    Emit(FieldDir);
    Emit(PushConst, 0, w == "tx" ? 1 : 0);
    Emit(equal ? CmpEq : CmpNe);
    *kind = Kind::Condition;
    return Next();
  }

  bool Msg(Kind* kind) {
    const int column = tok_.column;
    if (!db_) return Mistake(column, "msg needs a DBC file (--dbc FILE)");
    bool equal;
    if (!EqualityAfter("msg", &equal)) return false;
    if ((tok_.kind != Tok::Name || tok_.dot > 0) && tok_.kind != Tok::String)
      return Mistake(tok_.column, "expected a message name");
    const TDbcMessage* m = db_->FindMessage(tok_.text);
    if (!m) return UnknownMessage(tok_.text, tok_.column + (tok_.kind == Tok::String ? 1 : 0));
    Emit(equal ? MsgIs : MsgIsNot, static_cast<int32_t>(out_.messages_.size()));
    out_.messages_.push_back(m);
    *kind = Kind::Condition;
    return Next();
  }

  std::string_view text_;
  const TDbcDatabase* db_;
  FrameExpr& out_;
  size_t pos_ = 0;
  Token tok_;
  ExprError error_;
  int depth_ = 0;
};

std::string FormatExprError(std::string_view text, const ExprError& error) {
  std::string out(text);
  out += '\n';
  out.append(static_cast<size_t>(std::max(error.column, 1) - 1), ' ');
  out += "^ ";
  out += error.message;
  return out;
}

std::optional<FrameExpr> FrameExpr::Compile(std::string_view text, const TDbcDatabase* db,
                                            ExprError* error) {
  FrameExpr e;
  e.db_ = db;
  ExprCompiler c(text, db, e);
  if (!c.Run(error)) return std::nullopt;
  e.stack_.resize(e.program_.size() + 1);
  return e;
}

void FrameExpr::SetTimeOrigin(int64_t timeUs) {
  haveOrigin_ = true;
  originUs_ = timeUs;
}

void FrameExpr::Reset() {
  haveOrigin_ = false;
  originUs_ = 0;
  lastSeenUs_.clear();
  for (auto& s : slots_) s.current = s.last = Missing;
}

bool FrameExpr::UsesHistory() const {
  return usesDt_ || std::any_of(program_.begin(), program_.end(),
                                [](const Step& s) { return s.op == LastValue; });
}

bool FrameExpr::Matches(const CanFrame& f) {
  if (!haveOrigin_) SetTimeOrigin(f.timeUs);
  const bool carriesData = !f.error && !f.remote;
  if (usesDt_) {
    dt_ = Missing;
    if (!f.error) {
      const uint64_t key = (uint64_t{f.chan} << 40) | (uint64_t{f.extended} << 32) | f.id;
      const auto [it, fresh] = lastSeenUs_.try_emplace(key, f.timeUs);
      if (!fresh) {
        dt_ = static_cast<double>(f.timeUs - it->second) / MicrosPerSecond;
        it->second = f.timeUs;
      }
    }
  }
  for (auto& s : slots_) {
    s.current = Missing;
    if (carriesData && f.id == s.message->id && f.extended == s.message->extended) {
      double v;
      if (DecodeSignalValue(*s.message, *s.signal, std::span<const uint8_t>(f.data, f.len), &v)) {
        s.current = v;
        s.last = v;
      }
    }
  }

  double* sp = stack_.data();  // one past the top
  const Step* code = program_.data();
  const auto n = static_cast<int32_t>(program_.size());
  for (int32_t pc = 0; pc < n; ++pc) {
    const Step& st = code[pc];
    switch (st.op) {
      case PushConst:
        *sp++ = st.value;
        break;
      case FieldId:
        *sp++ = f.error ? Missing : static_cast<double>(f.id);
        break;
      case FieldExt:
        *sp++ = f.extended ? 1 : 0;
        break;
      case FieldRtr:
        *sp++ = f.remote ? 1 : 0;
        break;
      case FieldFd:
        *sp++ = f.fd ? 1 : 0;
        break;
      case FieldBrs:
        *sp++ = f.brs ? 1 : 0;
        break;
      case FieldErr:
        *sp++ = f.error ? 1 : 0;
        break;
      case FieldChan:
        *sp++ = f.chan + 1;
        break;
      case FieldDir:
        *sp++ = f.sent ? 1 : 0;
        break;
      case FieldLen:
        *sp++ = f.error ? Missing : f.len;
        break;
      case FieldTime:
        *sp++ = static_cast<double>(f.timeUs - originUs_) / MicrosPerSecond;
        break;
      case FieldDt:
        *sp++ = dt_;
        break;
      case DataByte:
        *sp++ = carriesData && st.arg < f.len ? f.data[st.arg] : Missing;
        break;
      case SignalValue:
        *sp++ = slots_[static_cast<size_t>(st.arg)].current;
        break;
      case LastValue:
        *sp++ = slots_[static_cast<size_t>(st.arg)].last;
        break;
      case BitAnd: {
        const double b = *--sp;
        double& a = sp[-1];
        if (!Present(a) || !Present(b) || std::fabs(a) >= 0x1p63 || std::fabs(b) >= 0x1p63)
          a = Missing;
        else
          a = static_cast<double>(static_cast<int64_t>(a) & static_cast<int64_t>(b));
        break;
      }
      // A missing value makes every comparison false, != as well (NaN
      // already does for all but !=).
      case CmpEq:
        --sp;
        sp[-1] = sp[-1] == sp[0] ? 1 : 0;
        break;
      case CmpNe:
        --sp;
        sp[-1] = Present(sp[-1]) && Present(sp[0]) && sp[-1] != sp[0] ? 1 : 0;
        break;
      case CmpLt:
        --sp;
        sp[-1] = sp[-1] < sp[0] ? 1 : 0;
        break;
      case CmpLe:
        --sp;
        sp[-1] = sp[-1] <= sp[0] ? 1 : 0;
        break;
      case CmpGt:
        --sp;
        sp[-1] = sp[-1] > sp[0] ? 1 : 0;
        break;
      case CmpGe:
        --sp;
        sp[-1] = sp[-1] >= sp[0] ? 1 : 0;
        break;
      case InRange: {
        const double v = sp[-1];
        sp[-1] = v >= st.value && v <= code[pc + 1].value ? 1 : 0;
        ++pc;
        break;
      }
      case MatchBytes: {
        const Pattern& p = patterns_[static_cast<size_t>(st.arg)];
        const int size = static_cast<int>(p.bytes.size());
        const int len = carriesData ? f.len : 0;
        int from = p.at < 0 ? 0 : p.at;
        const int to = p.at < 0 ? len - size : std::min(p.at, len - size);
        bool found = false;
        for (; from <= to && !found; ++from) {
          found = true;
          for (int i = 0; i < size; ++i) {
            const auto u = static_cast<size_t>(i);
            if ((f.data[from + i] & p.mask[u]) != p.bytes[u]) {
              found = false;
              break;
            }
          }
        }
        *sp++ = found ? 1 : 0;
        break;
      }
      case MsgIs: {
        const TDbcMessage* m = messages_[static_cast<size_t>(st.arg)];
        *sp++ = !f.error && f.id == m->id && f.extended == m->extended ? 1 : 0;
        break;
      }
      case MsgIsNot: {
        const TDbcMessage* m = messages_[static_cast<size_t>(st.arg)];
        const TDbcMessage* own = f.error ? nullptr : db_->FindMessage(f.id, f.extended);
        *sp++ = own && own != m ? 1 : 0;
        break;
      }
      case Truth:
        sp[-1] = Present(sp[-1]) && sp[-1] != 0 ? 1 : 0;
        break;
      case Not:
        sp[-1] = sp[-1] != 0 ? 0 : 1;
        break;
      case AndJump:
        if (sp[-1] == 0)
          pc = st.arg - 1;
        else
          --sp;
        break;
      case OrJump:
        if (sp[-1] != 0)
          pc = st.arg - 1;
        else
          --sp;
        break;
      default:
        break;
    }
  }
  return sp[-1] != 0;
}
