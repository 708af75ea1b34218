#pragma once
// The snapshot captures the host calls reach through the engine: the history
// sync (git log and blame into `.vesk/history-snapshot`) and the tests ingest
// (JUnit, CI-log and lcov reports into `.vesk/test-snapshot`). They live in
// the snapshots component; the build only reads what they write.
#include "vesk/snapshots/history_sync.h"
#include "vesk/snapshots/tests_ingest.h"

namespace vesk_engine::history {

using vesk_snapshots::history_sync;
using vesk_snapshots::HistorySummary;
using vesk_snapshots::HistorySyncOptions;
using vesk_snapshots::summary_json;
using vesk_snapshots::tests_ingest;
using vesk_snapshots::TestsIngestOptions;
using vesk_snapshots::TestsSummary;

}  // namespace vesk_engine::history
