// Every form the check accepts.
QCoro::Task<int> Session::count(std::stop_token stop)
{
    auto self = shared_from_this();
    auto op = background(stop, [path = m_path](std::stop_token) { return countFiles(path); });
    const int n = co_await std::move(op);
    auto again = load();
    co_await again;
    // co_await f(T{}) in a comment, and "co_await g(x)" in a text, are not code.
    const QString text = u"dialog.exec()"_s;
    auto coroutine = [](QString name) -> QCoro::Task<void> {
        auto op = load(name);
        co_await std::move(op);
    };
    auto plain = [this, n] { return items[n] + check(n); };
    auto outer = [this] { detach(runFlow([](int x) -> QCoro::Task<void> { co_return; }(1)), {}); };
    co_return n;
}
