#pragma once
// Connects the services that were built to stand alone: storage and API reports to the crash
// reporter, start-up records to its structured logs, crash logs to the native channel.
namespace qn {
void wireServices();
}
