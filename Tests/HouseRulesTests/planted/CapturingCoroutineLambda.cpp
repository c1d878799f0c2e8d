// expect: coroutine lambda with captures
void Session::start()
{
    auto flow = [this, name]() -> QCoro::Task<void> {
        auto op = load(name);
        co_await std::move(op);
    };
    detach(flow(), {});
}
