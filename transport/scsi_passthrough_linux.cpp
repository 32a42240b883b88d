// SG_IO backend of the pass-through: a /dev/sg* node or a disk's block
// device. The kernel reports the SCSI status, the sense data and the residual
// count, so short transfers show.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/debug_log.h"
#include "transport/scsi_passthrough.h"

namespace {

// Host adapter codes of the SCSI mid-layer (not in the user headers).
constexpr unsigned DID_OK = 0x00;
constexpr unsigned DID_NO_CONNECT = 0x01;
constexpr unsigned DID_BAD_TARGET = 0x04;
constexpr unsigned DRIVER_SENSE = 0x08;

int sg_claims(const char*) {
    return 1;
}

int sg_open(const char* name, intptr_t* ctx) {
    int fd;
    do {
        fd = ::open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat sb;
    int ver = 0;
    // Only a character or block device that speaks SG_IO is a command
    // device; a plain file would take ordinary writes at block addresses.
    if (fstat(fd, &sb) != 0 || !(S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode)) ||
        ioctl(fd, SG_GET_VERSION_NUM, &ver) != 0 || ver < 30000) {
        dg_logf("SCSI : %s is not a SCSI device (no SG_IO).\n", name);
        ::close(fd);
        errno = ENOTTY;
        return -1;
    }
    *ctx = fd;
    return 0;
}

void sg_close(intptr_t ctx) {
    ::close(static_cast<int>(ctx));
}

int sg_exec(intptr_t ctx, scsi_req* r, int* oserr) {
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = (r->flags & SCSI_REQ_IN) ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    if (r->len == 0) io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = static_cast<unsigned char>(r->cdblen > 16 ? 16 : r->cdblen);
    io.cmdp = r->cdb;
    io.dxferp = r->data;
    io.dxfer_len = r->len;
    io.mx_sb_len = 255 < sizeof r->sense ? 255 : sizeof r->sense;
    io.sbp = r->sense;
    io.timeout = scsipt_sg_timeout(r->timeout);
    int rc;
    do {
        rc = ioctl(static_cast<int>(ctx), SG_IO, &io);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        *oserr = (errno == ENXIO || errno == ENODEV) ? SCSIPT_OS_NOCONN
                 : (errno == EIO)                    ? SCSIPT_OS_UNUSABLE
                                                     : SCSIPT_OS_OTHER;
        return -1;
    }
    if (io.host_status != DID_OK) {
        errno = EIO;
        *oserr = (io.host_status == DID_NO_CONNECT || io.host_status == DID_BAD_TARGET)
                     ? SCSIPT_OS_NOCONN
                     : SCSIPT_OS_UNUSABLE;
        return -1;
    }
    if ((io.driver_status & 0x0F) != 0 && (io.driver_status & 0x0F) != DRIVER_SENSE) {
        errno = EIO;
        *oserr = SCSIPT_OS_UNUSABLE;
        return -1;
    }
    r->scsistat = io.status;
    r->sensegot = io.sb_len_wr;
    const int resid = io.resid < 0 ? 0 : io.resid;
    r->xfer = static_cast<uint32_t>(resid) > r->len ? 0 : r->len - static_cast<uint32_t>(resid);
    return 0;
}

}  // namespace

uint32_t scsipt_sg_timeout(uint32_t ms) {
    return (ms / 1000 + 2) * 1000;
}

const scsipt_backend scsipt_sg_backend = {"sg", sg_claims, sg_open, sg_close, sg_exec, nullptr};
