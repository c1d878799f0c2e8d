// expect: co_await of an expression
QCoro::Task<int> Session::count()
{
    const int n = co_await background(stop, [path](std::stop_token) { return 1; });
    co_return n;
}
