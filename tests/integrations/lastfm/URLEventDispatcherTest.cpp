/*
 * Tests URLEventDispatcher. Blocks receive each dispatched URL in the order they were added, a
 * removed block hears nothing afterwards, and a URL that is not valid UTF-8 reaches no block. The
 * second test checks changes made from inside a block during a dispatch: a block removed then is
 * skipped for the current URL, and a block added then is not called for it.
 */
#include "integrations/lastfm/URLEventDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(URLEventDispatcherTest, HandsEveryUrlToTheBlocksInOrder) {
    URLEventDispatcher dispatcher;
    std::vector<std::string> heard;
    dispatcher.addBlock([&](const std::string &url) { heard.push_back("a " + url); });
    // addBlock returns the id that removeBlock takes.
    const auto second =
        dispatcher.addBlock([&](const std::string &url) { heard.push_back("b " + url); });
    dispatcher.dispatchURL("ovauthcb://lastfm?token=1");
    dispatcher.dispatchURL("ovauthcb://lastfm?token=\xff");  // not UTF-8: nobody hears it
    dispatcher.removeBlock(second);
    dispatcher.dispatchURL("ovauthcb://lastfm?token=%C3%A9é");
    EXPECT_EQ(heard, (std::vector<std::string>{"a ovauthcb://lastfm?token=1",
                                               "b ovauthcb://lastfm?token=1",
                                               "a ovauthcb://lastfm?token=%C3%A9é"}));
}

TEST(URLEventDispatcherTest, BlocksMayRemoveBlocksWhileAUrlIsHandedOut) {
    URLEventDispatcher dispatcher;
    std::vector<std::string> heard;
    // The first block captures this by reference, so it reads the real id assigned just after.
    URLEventDispatcher::BlockId second = 0;
    dispatcher.addBlock([&](const std::string &) {
        heard.push_back("first");
        dispatcher.removeBlock(second);
        dispatcher.addBlock([&](const std::string &) { heard.push_back("added"); });
    });
    second = dispatcher.addBlock([&](const std::string &) { heard.push_back("second"); });
    dispatcher.dispatchURL("ovauthcb://x");
    // "second" was removed before its turn and "added" joined mid-dispatch, so neither runs.
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
}

}  // namespace
