// expect: co_await of an expression
QCoro::Task<void> Session::load()
{
    co_await f(T{});
}
