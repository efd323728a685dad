// Placeholder entry point until the server lands.
int main() { return 0; }
