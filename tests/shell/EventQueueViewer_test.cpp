/*
 * Drives a queue that takes heap-allocated items through post() and runs them inside
 * updateTraversal(), which the tests call by hand. Tracked items write their run and their
 * deletion into one log held by reference, so comparing that log with an expected list checks
 * order and ownership together. Posting hands an item over to the queue, which deletes it after
 * its run; items still pending when the queue dies stay with whoever holds their pointer. One case
 * posts from a second thread while the test thread keeps updating.
 */
#include "shell/EventQueueViewer.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Log = std::vector<std::string>;

// Records its run and its deletion, so that a test sees both and their order.
class TrackedItem : public EventQueueViewer::GenericDispatcher
{
public:
    TrackedItem(Log& log, std::string name) : log(log), name(std::move(name)) {}
    ~TrackedItem() override { log.push_back("~" + name); }
    void dispatch() const override { log.push_back(name); }

    Log& log;
    const std::string name;
};

// Posts a follower into the queue it runs from.
class PostingItem : public TrackedItem
{
public:
    PostingItem(Log& log, EventQueueViewer* queue) : TrackedItem(log, "poster"), queue(queue) {}
    void dispatch() const override
    {
        TrackedItem::dispatch();
        queue->post(new TrackedItem(log, "follower"));
    }

    EventQueueViewer* queue;
};

// No window: the queue runs in the update traversal of a viewer that never draws.
class ViewerQueue : public ::testing::Test
{
protected:
    osg::ref_ptr<EventQueueViewer> queue = new EventQueueViewer;
    Log log;
};

TEST_F(ViewerQueue, RunsItemsInPostingOrderAndDeletesEachAfterItRuns)
{
    queue->post(new TrackedItem(log, "a"));
    queue->post(new TrackedItem(log, "b"));
    queue->post(new TrackedItem(log, "c"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue->pendingCount(), 3u);

    queue->updateTraversal();
    EXPECT_EQ(log, (Log{"a", "~a", "b", "~b", "c", "~c"}));
    EXPECT_EQ(queue->pendingCount(), 0u);

    // An update with nothing pending adds no entry: three runs and three deletions stay six.
    queue->updateTraversal();
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(ViewerQueue, AnItemPostedByAnItemRunsAtTheNextUpdate)
{
    queue->post(new PostingItem(log, queue.get()));
    queue->post(new TrackedItem(log, "after"));

    queue->updateTraversal();
    EXPECT_EQ(log, (Log{"poster", "~poster", "after", "~after"}));
    // The follower waits although it was posted during the update, so an item that posts another
    // cannot prolong the update it runs in.
    EXPECT_EQ(queue->pendingCount(), 1u);

    queue->updateTraversal();
    EXPECT_EQ(log, (Log{"poster", "~poster", "after", "~after", "follower", "~follower"}));
}

TEST(ViewerQueueDestruction, LeavesPendingItemsUnrunAndUndeleted)
{
    Log log;
    TrackedItem* item = new TrackedItem(log, "late");
    {
        osg::ref_ptr<EventQueueViewer> queue = new EventQueueViewer;
        queue->post(item);
    }
    EXPECT_TRUE(log.empty());
    // The raw pointer is still valid because the queue did not delete the item; "~late" without
    // "late" shows that it never ran.
    delete item;
    EXPECT_EQ(log, (Log{"~late"}));
}

class Target
{
public:
    virtual ~Target() = default;
    virtual void touch() { calls.push_back("base"); }
    std::vector<std::string> calls;
};

class DerivedTarget : public Target
{
public:
    void touch() override { calls.push_back("derived"); }
};

std::vector<std::string> freeCalls;
void noArgument() { freeCalls.push_back("none"); }
void oneArgument(int value) { freeCalls.push_back("one " + std::to_string(value)); }
void twoArguments(Target* target, const char* text) { target->calls.push_back(text); }

TEST_F(ViewerQueue, EachItemFamilyCallsItsFunctionWithItsArguments)
{
    // The list outlives a test, so a repeated run would otherwise find the earlier calls in it.
    freeCalls.clear();
    DerivedTarget target;
    // A call through a pointer to a virtual member picks the override, hence "derived" although
    // the item is typed on Target.
    queue->post(new EventQueueViewer::Dispatcher<Target>(&target, &Target::touch));
    queue->post(new EventQueueViewer::StaticDispatcher(noArgument));
    queue->post(new EventQueueViewer::StaticDispatcher1<int>(oneArgument, 7));
    using TwoArguments = EventQueueViewer::StaticDispatcher2<Target*, const char*>;
    queue->post(new TwoArguments(twoArguments, &target, "two"));
    queue->post(new EventQueueViewer::GenericDispatcher);

    queue->updateTraversal();
    EXPECT_EQ(target.calls, (std::vector<std::string>{"derived", "two"}));
    EXPECT_EQ(freeCalls, (std::vector<std::string>{"none", "one 7"}));
}

TEST_F(ViewerQueue, ItemsPostedFromAnotherThreadAllRunInTheirOrder)
{
    // Needs no lock: the poster only passes the reference along, and the items append on the
    // thread that updates.
    std::vector<int> seen;
    struct Append : EventQueueViewer::GenericDispatcher
    {
        Append(std::vector<int>& seen, int value) : seen(seen), value(value) {}
        void dispatch() const override { seen.push_back(value); }
        std::vector<int>& seen;
        int value;
    };

    const int count = 2000;
    std::thread poster([&] {
        for (int i = 0; i < count; ++i) queue->post(new Append(seen, i));
    });
    // Updates race with the posts: each takes whatever has arrived.
    while (seen.size() < static_cast<std::size_t>(count)) {
        queue->updateTraversal();
        if (seen.size() < static_cast<std::size_t>(count)) std::this_thread::yield();
    }
    // Joined before the assertions, since a fatal one returns from the test and destroying a
    // joinable thread ends the program.
    poster.join();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
