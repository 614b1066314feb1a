#pragma once
// The one future type of the application.
#include <QCoroTask>
#include <coroutine>

namespace qn {
template <typename T = void>
using Task = QCoro::Task<T>;
}
