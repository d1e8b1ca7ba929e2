"""The trailers' time stamps of frames that gentlgrab lists."""


def after_clock_set(stamps, within=5):
    """The stamps from the first frame after the camera's clock was set to the host's: that set is a jump of
    more than an hour between two frames, among the first `within`; None when it is later than that."""
    jumps = [i for i in range(min(within, len(stamps) - 1)) if abs(stamps[i + 1] - stamps[i]) > 3600 * 10**6]
    if not jumps:
        return stamps if stamps and stamps[0] > 3600 * 10**6 else None
    return stamps[jumps[-1] + 1:]
