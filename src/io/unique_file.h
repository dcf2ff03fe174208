// A new file under a name no one else holds: the program's temporary files
// share their directory with other programs (and possibly another user), so
// a fixed name could be truncated under a second writer's feet or be a link
// planted to make the program write elsewhere.
#pragma once

#include <functional>
#include <string>

namespace trifex {

// Six characters of [A-Za-z0-9] drawn at random.
std::string random_name_suffix();

// Creates `prefix` + "." + suffix exclusively (O_CREAT | O_EXCL | O_NOFOLLOW,
// mode 0666 less the umask), drawing a new suffix while the name exists
// (a file, a link, anything). Returns the open, writable descriptor and the
// name in *path, or -1 with errno set (and *path empty).
int create_unique_file(const std::string& prefix, std::string* path,
                       const std::function<std::string()>& suffix = random_name_suffix);

}  // namespace trifex
