/*
 * Builds the what() text of both channel exceptions once, in the constructor, so what() can stay
 * noexcept and return a pointer into a string the exception owns.
 */
#include "core/native/method_channel.h"

namespace qn::native {

PlatformException::PlatformException(QString c, QString m, Json d)
    : code(std::move(c)), message(std::move(m)), details(std::move(d)) {
    // Reads the members, since the parameters have already been moved from; null details print as
    // the word null.
    _what = "PlatformException(" + code.toStdString() + ", " + message.toStdString() + ", " +
            (details.is_null() ? std::string("null") : dumpJson(details)) + ")";
}

MissingPluginException::MissingPluginException(QString m, QString c) : method(std::move(m)), channel(std::move(c)) {
    _what = "MissingPluginException(No implementation found for method " + method.toStdString() + " on channel " +
            channel.toStdString() + ")";
}

} // namespace qn::native
