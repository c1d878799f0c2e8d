// expect: QMessageBox::question runs a nested event loop
void Window::confirm()
{
    if (QMessageBox::question(this, title, text) == QMessageBox::Yes)
        remove();
}
