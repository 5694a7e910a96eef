// The commands of the tool. Each returns the exit code.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"

namespace vdbtool {

// cmd_script.cpp: scripts and expressions.
int cmd_run(const std::vector<std::string> &args, const Options &opt);
int cmd_eval(const std::vector<std::string> &args, const Options &opt);
// cmd_table.cpp and cmd_list.cpp: a table's structure and records.
int cmd_info(const std::vector<std::string> &args, const Options &opt);
int cmd_list(const std::vector<std::string> &args, const Options &opt);
int cmd_create(const std::vector<std::string> &args, const Options &opt);
int cmd_append(const std::vector<std::string> &args, const Options &opt);
// cmd_index.cpp: indexes.
int cmd_index(const std::vector<std::string> &args, const Options &opt);
int cmd_reindex(const std::vector<std::string> &args, const Options &opt);
int cmd_check(const std::vector<std::string> &args, const Options &opt);
int cmd_repair(const std::vector<std::string> &args, const Options &opt);
// cmd_memo.cpp and cmd_picture.cpp: memos, pictures and OLE objects.
int cmd_packmemo(const std::vector<std::string> &args, const Options &opt);
int cmd_extract(const std::vector<std::string> &args, const Options &opt);
int cmd_store(const std::vector<std::string> &args, const Options &opt);
// cmd_sql.cpp, built when the tool links libveldadb_sql (VDB_TOOL_SQL).
int cmd_sql(const std::vector<std::string> &args, const Options &opt);
// cmd_struct.cpp: rewrites and text transfer.
int cmd_pack(const std::vector<std::string> &args, const Options &opt);
int cmd_zap(const std::vector<std::string> &args, const Options &opt);
int cmd_modify(const std::vector<std::string> &args, const Options &opt);
int cmd_export(const std::vector<std::string> &args, const Options &opt);
int cmd_import(const std::vector<std::string> &args, const Options &opt);

}  // namespace vdbtool
