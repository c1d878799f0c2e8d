// expect: QFileDialog::getExistingDirectory runs a nested event loop
void Window::choose()
{
    const QString folder = QFileDialog::getExistingDirectory(this);
}
