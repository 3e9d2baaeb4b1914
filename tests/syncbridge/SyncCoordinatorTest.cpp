#include <gtest/gtest.h>

#include <map>

#include "support/InMemoryDefaults.h"
#include "syncbridge/SyncCoordinator.h"

using namespace harbelle;
using harbelle::testing::InMemoryDefaults;

namespace {

SyncCoordinator::Environment environmentWith(std::optional<std::string> value) {
    return [value](const std::string& name) -> std::optional<std::string> {
        if (name != SyncCoordinator::kBaseURLEnvironmentVariable) return std::nullopt;
        return value;
    };
}

BundleInfo bundleWith(std::optional<std::string> value) {
    nlohmann::json dictionary = {{"CFBundleIdentifier", "com.harbelleapp.Harbelle"}};
    if (value) dictionary[SyncCoordinator::kBaseURLInfoKey] = *value;
    return BundleInfo(dictionary);
}

std::optional<std::string> resolved(std::optional<std::string> environment, std::optional<std::string> dictionary) {
    auto url = SyncCoordinator::resolveBaseURL(environmentWith(std::move(environment)), bundleWith(std::move(dictionary)));
    if (!url) return std::nullopt;
    return url->toString().toStdString();
}

bool permitted(const std::string& text) { return resolved(text, std::nullopt).has_value(); }

}  // namespace

TEST(SyncEndpoint, PermitsHttpsAnywhereAndHttpOnlyOnLoopback) {
    EXPECT_TRUE(permitted("https://sync.example.com"));
    EXPECT_TRUE(permitted("https://sync.example.com:8443/api/"));
    EXPECT_TRUE(permitted("http://127.0.0.1:8080"));
    EXPECT_TRUE(permitted("http://localhost:8080/api"));
    EXPECT_TRUE(permitted("HTTP://LOCALHOST:8080"));
    EXPECT_TRUE(permitted("http://[::1]:8080"));

    EXPECT_FALSE(permitted("http://sync.example.com"));
    EXPECT_FALSE(permitted("http://127.0.0.2"));
    EXPECT_FALSE(permitted("http://localhost.example.com"));
    EXPECT_FALSE(permitted("ftp://localhost"));
    EXPECT_FALSE(permitted("file:///tmp/sync"));
    EXPECT_FALSE(permitted("https://user:secret@sync.example.com"));
    EXPECT_FALSE(permitted("https://user@sync.example.com"));
    EXPECT_FALSE(permitted("https://"));
    EXPECT_FALSE(permitted("https:///path"));
    EXPECT_FALSE(permitted("sync.example.com"));
    EXPECT_FALSE(permitted(""));
    EXPECT_FALSE(permitted("not a url"));
    EXPECT_FALSE(permitted(" https://sync.example.com"));  // taken untrimmed
}

TEST(SyncEndpoint, EnvironmentComesFirstAndARefusedValueFallsBack) {
    EXPECT_EQ(resolved("https://env.example.com", "https://dict.example.com"), "https://env.example.com");
    EXPECT_EQ(resolved("http://remote.example.com", "https://dict.example.com"), "https://dict.example.com");
    EXPECT_EQ(resolved("http://remote.example.com", std::nullopt), std::nullopt);
    EXPECT_EQ(resolved(std::nullopt, "https://dict.example.com"), "https://dict.example.com");
    EXPECT_EQ(resolved(std::nullopt, ""), std::nullopt);  // the build's empty placeholder
    EXPECT_EQ(resolved(std::nullopt, std::nullopt), std::nullopt);
}

TEST(SyncCoordinator, AvailabilityNeedsAnAddressAndNoDemo) {
    InMemoryDefaults defaults;
    SyncCoordinator configured(false, defaults, environmentWith("https://sync.example.com"), bundleWith(std::nullopt));
    EXPECT_TRUE(configured.isAvailable());

    SyncCoordinator demo(true, defaults, environmentWith("https://sync.example.com"), bundleWith(std::nullopt));
    EXPECT_FALSE(demo.isAvailable());
    EXPECT_FALSE(demo.syncBaseURL());

    SyncCoordinator none(false, defaults, environmentWith(std::nullopt), bundleWith(std::nullopt));
    EXPECT_FALSE(none.isAvailable());
}

TEST(SyncCoordinator, ActivationIsIgnoredWhileUnavailableButDeactivationAlwaysCounts) {
    InMemoryDefaults defaults;
    SyncCoordinator demo(true, defaults, environmentWith("https://sync.example.com"), bundleWith(std::nullopt));
    demo.setActive(true);
    EXPECT_EQ(demo.lifecycleGeneration(), 0u);
    EXPECT_FALSE(demo.wantsActive());
    demo.setActive(false);
    EXPECT_EQ(demo.lifecycleGeneration(), 1u);

    SyncCoordinator live(false, defaults, environmentWith("http://127.0.0.1:9"), bundleWith(std::nullopt));
    live.setActive(true);
    live.setActive(true);
    EXPECT_TRUE(live.wantsActive());
    EXPECT_EQ(live.lifecycleGeneration(), 2u);
    live.setActive(false);
    EXPECT_FALSE(live.wantsActive());
    EXPECT_EQ(live.lifecycleGeneration(), 3u);
}
