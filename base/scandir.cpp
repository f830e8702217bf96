// Directory scan for files changed in a time window. The scan works through
// the directory's descriptor, so it neither needs nor changes the working
// directory.
#include "base/subrou.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int seltfile(int dirfd, const struct dirent *entry, time_t from, time_t to) {
  if (entry->d_name[0] == '.') return 0;
  struct stat st;
  if (fstatat(dirfd, entry->d_name, &st, 0) != 0) return 0;
  if (!S_ISREG(st.st_mode)) return 0;
  time_t changed = st.st_mtime + off_time + off_date;
  return changed >= from && changed < to ? 1 : 0;
}

namespace {

int byname(const void *a, const void *b) {
  const struct dirent *x = *static_cast<const struct dirent *const *>(a);
  const struct dirent *y = *static_cast<const struct dirent *const *>(b);
  return alphasort(&x, &y);
}

struct dirent *copyentry(const struct dirent *entry) {
  size_t size = offsetof(struct dirent, d_name) + strlen(entry->d_name) + 1;
  if (size < sizeof(struct dirent)) size = sizeof(struct dirent);
  struct dirent *copy = static_cast<struct dirent *>(calloc(1, size));
  if (copy == nullptr) crashnow("subrou:kesscandir, out of memory");
  memcpy(copy, entry, offsetof(struct dirent, d_name));
  strcpy(copy->d_name, entry->d_name);
  return copy;
}

} // namespace

// The directory must be both searchable (the filter examines each entry by
// name: without it every entry would be dropped silently) and readable.
int kesscandir(const char *dir, struct dirent ***list, time_t from, time_t to, scanfilter filter) {
  int at = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (at < 0 || fstatat(at, ".", &st, 0) != 0) {
    logerr(LEVEL_ALWAYS, "subrou:kesscandir, can't move to '%s' (errno=<%s>", dir, strerror(errno));
    if (at >= 0) close(at);
    return -1;
  }
  int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(at);
  DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    logerr(LEVEL_DETAIL, "subrou:kesscandir, Unable to open <%s> (errno=<%s>", dir, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  struct dirent **kept = nullptr;
  uint32_t count = 0;
  while (struct dirent *entry = readdir(d)) {
    if (filter != nullptr && !filter(fd, entry, from, to)) continue;
    kept = arraddcnt(kept, &count, copyentry(entry));
  }
  closedir(d);
  if (count > 1) qsort(kept, count, sizeof *kept, byname);
  *list = kept;
  return static_cast<int>(count);
}

void freescandir(struct dirent **list, int count) {
  for (int i = 0; list != nullptr && i < count; i++) free(list[i]);
  free(list);
}
