#pragma once

namespace qn {
// Process entry: builds the application, runs start-up and the event loop.
int appMain(int argc, char** argv);
}
