#pragma once
// What each system's way of following the games gives GameProcessTrees
// (process_tree_linux.cpp, process_tree_windows.cpp), and the one report of
// their ends that both systems make.
#include <utility>
#include <vector>

#include "app/process_tree.h"

namespace kestrel {

class GameProcessTrees::Impl {
  public:
    // The system's own.
    static std::unique_ptr<Impl> Make(Events events);

    explicit Impl(Events events) : events_(std::move(events)) {}
    virtual ~Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    virtual qint64 Start(quint64 game, const QString& program, const QStringList& arguments,
                         const QString& folder, QString& problem) = 0;
    virtual std::size_t Processes(quint64 game) const = 0;
    // Asks every process of the game to end; how many were asked.
    virtual std::size_t Terminate(quint64 game) = 0;

  protected:
    // What one look at the games found ended: started processes with how
    // they ended, and games with the pid of their last process.
    struct Ends {
        std::vector<std::pair<quint64, ProcessEnd>> First;
        std::vector<std::pair<quint64, qint64>> Last;
    };
    // Tells the events of them, the started processes first; called once
    // the state is settled, so that a listener sees it as it is.
    void Tell(const Ends& ends) const;

  private:
    Events events_;
};

} // namespace kestrel
