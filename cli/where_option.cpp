#include "cli/where_option.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/commands.h"
#include "dbc/dbc_reader.h"

void AddWhereOption(CLI::App& cmd, WhereArgs& args, bool withDbc) {
  cmd.add_option("--where", args.expr,
                 "Only frames for which EXPR holds (see the README: id == 0x100 and "
                 "data[0] > 3, EngineData.EngineSpeed > 3000, ...)")
      ->option_text("EXPR");
  if (withDbc)
    cmd.add_option("--dbc", args.dbc, "DBC file for message and signal names in --where")
        ->option_text("FILE.dbc");
}

int WhereFilter::Prepare(const char* command, const WhereArgs& args, const TDbcDatabase* db) {
  if (!db && !args.dbc.empty()) {
    std::string why;
    auto read = ReadDbcFile(args.dbc, &why);
    if (!read) {
      std::fprintf(stderr, "zorvan %s: %s\n", command, why.c_str());
      return ExitDbcUnreadable;
    }
    ownDb_ = std::make_unique<const TDbcDatabase>(std::move(*read));
    db = ownDb_.get();
  }
  if (args.expr.empty()) return ExitOk;
  return CompileExprOption(command, "--where", args.expr, db, &expr_);
}

int CompileExprOption(const char* command, const char* option, const std::string& text,
                      const TDbcDatabase* db, std::optional<FrameExpr>* out) {
  ExprError err;
  *out = FrameExpr::Compile(text, db, &err);
  if (*out) return ExitOk;
  // Indented under the first line, so the caret stays under its column.
  std::string indented = "  ";
  for (const char c : FormatExprError(text, err)) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  std::fprintf(stderr, "zorvan %s: bad %s expression:\n%s\n", command, option, indented.c_str());
  return ExitUsage;
}
