// expect: co_return of a dereference or member
QCoro::Task<std::shared_ptr<RemoteFileSystem>> Cache::cached(QUuid id)
{
    auto found = m_connections.find(id);
    co_return *found;
}
