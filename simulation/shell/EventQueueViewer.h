#pragma once
// The window's viewer with a cross-thread queue: any thread posts a small item, and at
// the start of every frame's update traversal the viewer thread runs the posted items in
// posting order and deletes each one. Items posted while the queue runs (also by the
// items themselves) run at the next frame.
//
// The scene may be changed only on the viewer thread; every scene change made on behalf
// of the simulation (nodes added or removed, texts, terrain colours, bound refreshes)
// travels through this queue. In batch mode there is no viewer and posters post nothing.

#include <string>
#include <vector>

#include <OpenThreads/Mutex>
#include <osgViewer/Viewer>

class EventQueueViewer : public osgViewer::Viewer
{
public:
    class GenericDispatcher;
    template <class T>
    class Dispatcher;
    class StaticDispatcher;
    template <class A>
    class StaticDispatcher1;
    template <class A, class B>
    class StaticDispatcher2;

    EventQueueViewer();
    explicit EventQueueViewer(osg::ArgumentParser& arguments);
    // Reads a viewer configuration file (the installed library's view configuration).
    explicit EventQueueViewer(const std::string& configurationFile);
    // One window and camera from the given graphics-context traits: the set-up the
    // system uses.
    explicit EventQueueViewer(osg::GraphicsContext::Traits* traits);

    // Runs the queued items, then the viewer's own update traversal.
    void updateTraversal() override;

    // Any thread. The viewer owns the item from now on.
    virtual void post(GenericDispatcher* item);

    // Items waiting for the next update (for tests and diagnostics).
    std::size_t pendingCount();

    // The manipulator's and the handlers' usage, and the key that ends the frames.
    void getUsage(osg::ApplicationUsage& usage) const override;

protected:
    // Items still pending are neither run nor deleted.
    ~EventQueueViewer() override;

    // Runs and deletes the items pending now; those posted meanwhile wait.
    void runPending();

    std::vector<GenericDispatcher*> pending;  // owned; posting order
    OpenThreads::Mutex queueMutex;            // guards pending only; no item runs under it
};

// An item of the viewer queue; run once on the viewer thread, then deleted.
class EventQueueViewer::GenericDispatcher
{
public:
    virtual void dispatch() const {}
    virtual ~GenericDispatcher() = default;
};

template <class T>
class EventQueueViewer::Dispatcher : public EventQueueViewer::GenericDispatcher
{
public:
    typedef void (T::*Member)();
    Dispatcher(T* target, Member member) : target(target), member(member) {}
    void dispatch() const override { (target->*member)(); }

    T* const target;  // not owned
    const Member member;
};

class EventQueueViewer::StaticDispatcher : public EventQueueViewer::GenericDispatcher
{
public:
    typedef void (*Function)();
    explicit StaticDispatcher(Function function) : function(function) {}
    void dispatch() const override { function(); }

    const Function function;
};

template <class A>
class EventQueueViewer::StaticDispatcher1 : public EventQueueViewer::GenericDispatcher
{
public:
    typedef void (*Function)(A);
    StaticDispatcher1(Function function, A argument) : function(function), argument(argument) {}
    void dispatch() const override { function(argument); }

    const Function function;
    const A argument;  // not owned
};

template <class A, class B>
class EventQueueViewer::StaticDispatcher2 : public EventQueueViewer::GenericDispatcher
{
public:
    typedef void (*Function)(A, B);
    StaticDispatcher2(Function function, A first, B second) : function(function), first(first), second(second)
    {}
    void dispatch() const override { function(first, second); }

    const Function function;
    const A first;  // not owned
    const B second;
};
