// --where EXPR, the frame expression every reading command shares: frames
// that do not match are left out. Where a command has no --dbc of its own,
// the option brings one for message and signal names. A bad expression is
// refused before the command touches any file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "can/can_frame.h"
#include "dbc/dbc_model.h"
#include "expr/frame_expr.h"

namespace CLI {
class App;
}

struct WhereArgs {
  std::string expr;
  std::string dbc;  // --dbc FILE where the command has none of its own
};

// --where EXPR; with withDbc, --dbc FILE too.
void AddWhereOption(CLI::App& cmd, WhereArgs& args, bool withDbc);

// Compiles the text of an expression option (--where, --trigger, ...) into
// *out. ExitOk; or ExitUsage, said on stderr under "zorvan COMMAND: bad
// OPTION expression:" with the expression, a caret under the column and what
// was expected.
int CompileExprOption(const char* command, const char* option, const std::string& text,
                      const TDbcDatabase* db, std::optional<FrameExpr>* out);

class WhereFilter {
 public:
  // Compiles args.expr with db, or with args.dbc read here when db is null.
  // ExitOk; or, said on stderr under "zorvan COMMAND:", ExitUsage for a bad
  // expression (the expression, a caret under the column, what was
  // expected) and 2 for a DBC that cannot be read.
  int Prepare(const char* command, const WhereArgs& args, const TDbcDatabase* db);

  bool Active() const { return expr_.has_value(); }
  // Whether f is kept. Call it for every frame in order, kept or not.
  bool Keep(const CanFrame& f) { return !expr_ || expr_->Matches(f); }
  // Starts again for a second pass over the same frames.
  void Reset() {
    if (expr_) expr_->Reset();
  }
  // The DBC the option read (null when none, or when the command gave its own).
  const TDbcDatabase* OwnDb() const { return ownDb_.get(); }

 private:
  std::unique_ptr<const TDbcDatabase> ownDb_;
  std::optional<FrameExpr> expr_;
};
