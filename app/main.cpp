// Program entry. The command loop comes with the console front end.
int main() { return 0; }
