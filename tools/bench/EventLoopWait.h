// Waiting in a benchmark while the window's event loop runs.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace vlx::bench {

inline void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Until done, looking every stepMs (each look wakes the waiting thread);
// false after ms.
inline bool RunUntil(const std::function<bool()>& done, int ms, int stepMs = 20) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    RunFor(stepMs);
  }
  return true;
}

}  // namespace vlx::bench
