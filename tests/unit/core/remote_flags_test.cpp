/*
 * Checks that a relay answers from a flag source for just as long as an attachment object ties the
 * two together.
 */
#include "core/remote_flags.h"
#include "support/fake_remote_flags.h"

#include <gtest/gtest.h>
#include <memory>

using namespace qn;

TEST(RemoteFlagsRelay, ReadsTheAttachedSourceLiveAndNothingBeforeOrAfterIt) {
    const QString key = QStringLiteral("features.api_path_deep_failover_enabled");
    RemoteFlagsRelay relay;
    const RemoteFlags& reader = relay;
    test::FakeRemoteFlags source;
    source.set(key, false);
    EXPECT_EQ(reader.getBool(key), std::nullopt);

    // Held by pointer so that the attachment can end while the source is still alive and set to
    // true; the last lookup then proves the detaching.
    auto attachment = std::make_unique<RemoteFlagsRelay::Attachment>(relay, source);
    EXPECT_EQ(reader.getBool(key), std::optional<bool>(false));
    source.set(key, true);
    EXPECT_EQ(reader.getBool(key), std::optional<bool>(true));
    EXPECT_EQ(reader.getBool(QStringLiteral("features.other")), std::nullopt);

    // The source is going away: the relay must not read it any longer.
    attachment.reset();
    EXPECT_EQ(reader.getBool(key), std::nullopt);
}
