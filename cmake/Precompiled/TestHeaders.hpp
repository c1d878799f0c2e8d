// What nearly every test parses before its own code: <QtTest> brings all of Qt Core. QtTest
// itself stays out, since its headers depend on which Qt modules the test links.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QtCore>

#include <qcoro/qcorotask.h>
