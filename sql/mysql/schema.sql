-- Kestrol data base, MySQL / MariaDB.
--
-- Every INSERT statement of the programs names its columns: the column
-- order binds nothing, and a column added to a table breaks no statement.
-- Column names are spelled exactly as the programs read them ("descE",
-- "CLI"). Counters: contract.numcnt and messages.nummsg are auto-increment
-- columns. Texts compare byte for byte, trailing blanks included (utf8mb4_nopad_bin;
-- utf8mb4_bin ignores them), as on PostgreSQL. No foreign keys: several
-- writes come before the rows they point at.
-- Durations are whole seconds (BIGINT): a TIME column stops at 838:59:59.
-- Texts are TEXT, as on PostgreSQL: user ids and names, session and call
-- ids, numbers and names of any length the outside sends. Keys hold
-- VARCHAR(750) (the most an index takes whole) and indexes take a prefix.

SET NAMES utf8mb4;

-- Agents' session reports, taken and deleted by the engine.
CREATE TABLE detected (
  lastupd   DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  termnum   integer NOT NULL,
  port      bigint NOT NULL DEFAULT 0,
  etat      integer NOT NULL DEFAULT 0,
  mesure    integer NOT NULL DEFAULT 0,
  uniqid    TEXT,
  uname     TEXT,
  ptype     TEXT,
  nptid     TEXT,
  ipnum     TEXT,
  CLI       TEXT,
  carout    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  carin     BIGINT UNSIGNED NOT NULL DEFAULT 0,
  -- The accounting record's instant and its session's start (application
  -- clock, seconds since the epoch; 0 unknown): a stop is charged up to it.
  evtime    bigint NOT NULL DEFAULT 0,
  sessstart bigint NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX detected_termnum ON detected (termnum);

-- Controlled sessions; prodname holds the user kind until the first update
-- names the product the session is charged to.
CREATE TABLE useronline (
  termnum    integer NOT NULL,
  port       bigint NOT NULL DEFAULT 0,
  prodname   TEXT,
  billedto   TEXT,
  uname      TEXT,
  framedprot TEXT,
  termname   TEXT,
  ptype      TEXT,
  ipnum      TEXT, -- a VOIP call's destination number and name
  carin      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  carout     BIGINT UNSIGNED NOT NULL DEFAULT 0,
  start      DATETIME(6),
  CLI        TEXT,
  uniqid     TEXT,
  state      integer NOT NULL DEFAULT 0,
  -- How far the engine has charged the session (application clock, seconds
  -- since the epoch) and the byte counts its charges reached: what the next
  -- run of the engine continues from when this one ends without its counts.
  cntupto    BIGINT NOT NULL DEFAULT 0,
  basein     BIGINT UNSIGNED NOT NULL DEFAULT 0,
  baseout    BIGINT UNSIGNED NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX useronlinendx ON useronline (termnum,port,uniqid(255));
-- The engine updates and ends a session's row by terminal and session id.
CREATE INDEX useronline_session ON useronline (termnum,uniqid(255));

-- Terminals on line and their user counts (online is NULL until counted).
CREATE TABLE termonline (
  termnum   integer NOT NULL,
  since     DATETIME(6),
  termname  TEXT NOT NULL,
  hunt      TEXT,
  mxlines   integer NOT NULL DEFAULT 1,
  online    integer
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX termonline_termnum ON termonline (termnum);
CREATE UNIQUE INDEX termonline_key ON termonline (termnum);
CREATE INDEX termonline_termname ON termonline (termname(255));

-- Messages between the processes.
CREATE TABLE acttable (
  msgnum    BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  lastupd   DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  origin    integer NOT NULL DEFAULT 0,
  destin    integer NOT NULL DEFAULT 0,
  action    integer NOT NULL DEFAULT 0,
  msg       TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX acttable_destin ON acttable (destin,lastupd,msgnum);

-- Notices waiting for the engine to hand them on as mail requests.
CREATE TABLE messages (
  nummsg    BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  info      TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Subscribers.
CREATE TABLE userreg (
  userid      VARCHAR(750) NOT NULL PRIMARY KEY,
  billedto    TEXT NOT NULL DEFAULT '',
  email       TEXT,
  langusr     TEXT,
  maxuser     integer NOT NULL DEFAULT 1,
  accdeny     integer NOT NULL DEFAULT 0,
  username    TEXT,
  subscribe   DATETIME(6),
  datestart   DATETIME(6),
  dateupdate  DATETIME(6),
  clearpass   TEXT,
  pass        TEXT,
  fixip       TEXT,
  maskip      TEXT,
  calledstationid  TEXT,
  callingstationid TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX userreg_billedto ON userreg (billedto(255));

-- Payers: invoicing and renewal settings, stock, the three contracts.
CREATE TABLE userbill (
  userid      VARCHAR(750) NOT NULL PRIMARY KEY,
  invby       TEXT NOT NULL DEFAULT ' Y ',
  repprod     TEXT,
  revend      TEXT NOT NULL DEFAULT '',
  repact      TEXT NOT NULL DEFAULT 'Date',
  repauth     TEXT,
  repaut      TEXT NOT NULL DEFAULT 'yes',
  repdend     date,
  maxsimul    integer NOT NULL DEFAULT 0,
  repper      TEXT NOT NULL DEFAULT '3',
  repgrace    integer NOT NULL DEFAULT 0,
  repadv      integer NOT NULL DEFAULT 2,
  repdisc     DOUBLE NOT NULL DEFAULT 0,
  datepromo   date,
  linkto      TEXT NOT NULL DEFAULT '',
  usertaxe    integer NOT NULL DEFAULT 0,
  provtaxe    TEXT NOT NULL DEFAULT '',
  utaxe1      DOUBLE NOT NULL DEFAULT 0,
  utaxe2      DOUBLE NOT NULL DEFAULT 0,
  utaxe3      DOUBLE NOT NULL DEFAULT 0,
  cptstock    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  byteinstock DOUBLE NOT NULL DEFAULT 0,
  byteoutstock DOUBLE NOT NULL DEFAULT 0,
  curinvseq   bigint NOT NULL DEFAULT 0,
  nexinvseq   bigint NOT NULL DEFAULT 0,
  repinvseq   bigint NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- The invoice query of one user.
CREATE VIEW facture AS
  SELECT userreg.userid, email, invby, langusr, repprod, revend, repact, maxsimul, repper,
         repgrace, repadv, repdisc, usertaxe, utaxe1, utaxe2, utaxe3, curinvseq, nexinvseq,
         repinvseq
    FROM userreg JOIN userbill ON userreg.userid = userbill.userid;

CREATE TABLE taxes (
  province  VARCHAR(750) NOT NULL PRIMARY KEY,
  taxe1     DOUBLE NOT NULL DEFAULT 0,
  taxe2     DOUBLE NOT NULL DEFAULT 0,
  taxe3     DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Contracts, each also an invoice.
CREATE TABLE contract (
  numcnt     BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  datestart  date,
  datestop   date,
  product    TEXT,
  okpaid     TEXT NOT NULL DEFAULT 'N',
  billedto   TEXT,
  act        TEXT,
  grace      integer NOT NULL DEFAULT 0,
  canceled   TEXT NOT NULL DEFAULT 'N',
  paid       date,
  invoicenum TEXT,
  created    DATETIME(6) DEFAULT CURRENT_TIMESTAMP(6),
  revend     TEXT,
  status     char(1),
  toinvoice  char(1),
  cdren      integer,
  amount     numeric(12,2),
  paymode    TEXT,
  payref     TEXT,
  paidby     TEXT,
  note       TEXT,
  updated    DATETIME(6)
) ENGINE=InnoDB AUTO_INCREMENT=1000 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
-- Numbers below 1000 are kept for rows made by hand (the demo data).
CREATE INDEX contractndx ON contract (numcnt,billedto(191),product(100),revend(100),okpaid(10),invoicenum(100));

-- Invoice lines; numcnt 0 waits for the payer's next contract.
CREATE TABLE invoiced (
  numcnt     bigint NOT NULL DEFAULT 0,
  product    TEXT,
  userid     TEXT,
  printed    integer NOT NULL DEFAULT 0,
  startt     date,
  endt       date,
  quantity   DOUBLE NOT NULL DEFAULT 0,
  unitprice  DOUBLE NOT NULL DEFAULT 0,
  amount     numeric(12,2) NOT NULL DEFAULT 0,
  taxe1      DOUBLE NOT NULL DEFAULT 0,
  taxe2      DOUBLE NOT NULL DEFAULT 0,
  taxe3      DOUBLE NOT NULL DEFAULT 0,
  discount   DOUBLE NOT NULL DEFAULT 0,
  remark     TEXT,
  kind       integer NOT NULL DEFAULT 1,
  invref     TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX invoicedndx ON invoiced (numcnt,userid(255));

CREATE TABLE promotion (
  promotion  TEXT NOT NULL,
  ordre      integer NOT NULL DEFAULT 0,
  product    TEXT,
  prix       DOUBLE NOT NULL DEFAULT 0,
  datefin    date
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX promotion_name ON promotion (promotion(255),ordre);

-- Resellers' discounts (type '0': by product type).
CREATE TABLE disc_comm (
  type       TEXT NOT NULL DEFAULT '0',
  NAME       TEXT NOT NULL,
  prodtype   char(1),
  pourcent   DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Products billed to a payer besides the contract's own.
CREATE TABLE otherprod (
  userid     TEXT NOT NULL,
  otherprod  TEXT NOT NULL,
  qop        DOUBLE NOT NULL DEFAULT 1,
  dop        DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX otherprod_userid ON otherprod (userid(255));

-- Counters of the contracts.
CREATE TABLE cptinfo (
  numcnt      bigint NOT NULL,
  ordernum    integer NOT NULL,
  cptname     TEXT NOT NULL,
  presetvalue bigint NOT NULL DEFAULT 0,
  available   bigint NOT NULL DEFAULT 0,
  last        date,
  maxsession  bigint NOT NULL DEFAULT 0,
  cpttype     TEXT,
  maxband     bigint NOT NULL DEFAULT 0,
  setcarin    bigint NOT NULL DEFAULT 0,
  setcarout   bigint NOT NULL DEFAULT 0,
  availcarin  DOUBLE NOT NULL DEFAULT 0,
  availcarout DOUBLE NOT NULL DEFAULT 0,
  hunt        TEXT,
  mxtcario    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  tcario      BIGINT UNSIGNED NOT NULL DEFAULT 0,
  band_coef   DOUBLE
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX cptinfndx ON cptinfo (numcnt);
-- A contract holds each of its counters once (the programs add it to an
-- older data base).
CREATE UNIQUE INDEX cptinfo_key ON cptinfo (numcnt,ordernum);

-- One row per charged period.
CREATE TABLE transaclog (
  trtype      integer NOT NULL DEFAULT 0,
  itemname    TEXT,
  start       DATETIME(6),
  stop        DATETIME(6),
  billeduser  TEXT,
  username    TEXT,
  termname    TEXT,
  coef        DOUBLE NOT NULL DEFAULT 1,
  duration    BIGINT,
  creditleft  BIGINT,
  bytesin     DOUBLE NOT NULL DEFAULT 0,
  bytesout    DOUBLE NOT NULL DEFAULT 0,
  leftin      DOUBLE NOT NULL DEFAULT 0,
  leftout     DOUBLE NOT NULL DEFAULT 0,
  numcnt      bigint NOT NULL DEFAULT 0,
  port        bigint NOT NULL DEFAULT 0,
  ipnum       TEXT, -- as useronline.ipnum
  CLI         TEXT,
  mesure      integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX transaclogndx ON transaclog (billeduser(255),start);

-- Catalogue.
CREATE TABLE prices (
  prodname    VARCHAR(750) NOT NULL PRIMARY KEY,
  params      TEXT,
  cost        DOUBLE NOT NULL DEFAULT 0,
  taxeprod    char(1),
  taxe1       DOUBLE NOT NULL DEFAULT 0,
  taxe2       DOUBLE NOT NULL DEFAULT 0,
  taxe3       DOUBLE NOT NULL DEFAULT 0,
  descE       TEXT,
  descF       TEXT,
  prtype      char(1),
  unit        char(1),
  costbytein  DOUBLE NOT NULL DEFAULT 0,
  costbyteout DOUBLE NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE products (
  prodname    VARCHAR(750) NOT NULL PRIMARY KEY,
  definition  TEXT,
  prodtype    char(1),
  minfee      integer NOT NULL DEFAULT 0,
  prodper     integer NOT NULL DEFAULT 1,
  cpnts1 TEXT, cpnts2 TEXT, cpnts3 TEXT, cpnts4 TEXT, cpnts5 TEXT,
  cpnts6 TEXT, cpnts7 TEXT, cpnts8 TEXT, cpnts9 TEXT, cpnts10 TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE counters (
  cptname     VARCHAR(750) NOT NULL PRIMARY KEY,
  cptper      TEXT NOT NULL DEFAULT 'M',
  allowed     bigint NOT NULL DEFAULT 0,
  maxsession  bigint NOT NULL DEFAULT 0,
  maxbytes    bigint NOT NULL DEFAULT 0,
  bytesin     bigint NOT NULL DEFAULT 0,
  bytesout    bigint NOT NULL DEFAULT 0,
  band_coef   DOUBLE,
  hunt        TEXT NOT NULL DEFAULT '',
  bytestot    bigint NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE timeframes (
  cptname     TEXT NOT NULL,
  timestart   time NOT NULL,
  timeend     time NOT NULL,
  coef        DOUBLE NOT NULL DEFAULT 1
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX timeframes_cptname ON timeframes (cptname(255),timestart);

-- Web items of the contracts; rows without numcnt are a payer's templates.
CREATE TABLE web (
  prodname    TEXT NOT NULL,
  definition  TEXT,
  numcnt      bigint,
  billedto    TEXT NOT NULL,
  home        TEXT,
  space       DOUBLE NOT NULL DEFAULT 0,
  maxout      DOUBLE NOT NULL DEFAULT 0,
  stillavail  DOUBLE NOT NULL DEFAULT 0,
  provision   char(1),
  siteweb     TEXT,
  webpass     TEXT,
  wtype       char(1),
  periode     char(1),
  last        date,
  webmod      TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX web_numcnt ON web (numcnt,billedto(255));

CREATE TABLE packages (
  packname    TEXT NOT NULL,
  prodname    TEXT NOT NULL,
  ptype       TEXT NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX packages_packname ON packages (packname(255));

-- VOIP calls being charged, and the billed calls.
CREATE TABLE voip (
  status        integer NOT NULL DEFAULT 0,
  start         DATETIME(6),
  stop          DATETIME(6),
  userid        TEXT,
  callid        TEXT NOT NULL,
  src_phone     TEXT,
  dst_phone     TEXT,
  dst_name      TEXT,
  call_duration BIGINT,
  call_cost     numeric(20,8) NOT NULL DEFAULT 0,
  call_mcost    numeric(20,8) NOT NULL DEFAULT 0,
  call_type     integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX voip_callid ON voip (callid(255));
CREATE INDEX voip_status ON voip (status);

CREATE TABLE logvoip (
  numcnt      bigint NOT NULL DEFAULT 0,
  userid      TEXT,
  printed     integer NOT NULL DEFAULT 0,
  itemname    TEXT,
  callid      TEXT,
  src_phone   TEXT,
  dst_phone   TEXT,
  dst_name    TEXT,
  logged      DATETIME(6) DEFAULT CURRENT_TIMESTAMP(6),
  start       DATETIME(6),
  stop        DATETIME(6),
  duration    integer NOT NULL DEFAULT 0,
  mcost       DOUBLE NOT NULL DEFAULT 0,
  amount      DOUBLE NOT NULL DEFAULT 0,
  taxe1       DOUBLE NOT NULL DEFAULT 0,
  taxe2       DOUBLE NOT NULL DEFAULT 0,
  taxe3       DOUBLE NOT NULL DEFAULT 0,
  state       integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX logvoip_numcnt ON logvoip (numcnt,userid(255));

-- Administrative tables.
CREATE TABLE info (
  invformat   TEXT NOT NULL DEFAULT 'INV-%05ld',
  nbrchange   integer NOT NULL DEFAULT 0,
  nbrrestart  integer NOT NULL DEFAULT 0,
  restart     char(1) NOT NULL DEFAULT 'N'
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
INSERT INTO info (invformat,nbrchange,nbrrestart,restart) VALUES ('INV-%05ld',0,0,'N');

CREATE TABLE comments (
  userid      TEXT,
  cdate       DATETIME(6),
  author      TEXT,
  remark      TEXT,
  kind        char(1)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX comments_userid ON comments (userid(255));

CREATE TABLE stats (
  sample      DATETIME(6) NOT NULL,
  online      integer NOT NULL DEFAULT 0,
  stopsmin    integer NOT NULL DEFAULT 0,
  updatesmin  integer NOT NULL DEFAULT 0,
  startsmin   integer NOT NULL DEFAULT 0,
  stopswait   integer NOT NULL DEFAULT 0,
  updateswait integer NOT NULL DEFAULT 0,
  startswait  integer NOT NULL DEFAULT 0,
  queuelen    integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX stats_sample ON stats (sample);

-- Disconnect requests per day, user and reason.
CREATE TABLE disconnect (
  day         integer NOT NULL,
  userid      VARCHAR(750) NOT NULL,
  nocnts      integer NOT NULL DEFAULT 0,
  nocpts      integer NOT NULL DEFAULT 0,
  notpaid     integer NOT NULL DEFAULT 0,
  notime      integer NOT NULL DEFAULT 0,
  mxid        integer NOT NULL DEFAULT 0,
  mxcnts      integer NOT NULL DEFAULT 0,
  contention  integer NOT NULL DEFAULT 0,
  manual      integer NOT NULL DEFAULT 0,
  mxsession   integer NOT NULL DEFAULT 0,
  mxbdw       integer NOT NULL DEFAULT 0,
  webnoleft   integer NOT NULL DEFAULT 0,
  termlost    integer NOT NULL DEFAULT 0,
  accdeny     integer NOT NULL DEFAULT 0,
  shouldbeout integer NOT NULL DEFAULT 0,
  mxsquatter  integer NOT NULL DEFAULT 0,
  unknown     integer NOT NULL DEFAULT 0,
  PRIMARY KEY (day,userid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX disconndx ON disconnect (userid(255),day);

-- Authentication events per user and code, purged after three hours.
CREATE TABLE authentication (
  date        DATETIME(6) NOT NULL,
  userid      TEXT NOT NULL,
  code        integer NOT NULL DEFAULT 0,
  authtext    TEXT,
  number      integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX authentication_date ON authentication (date);
CREATE INDEX authentication_user ON authentication (userid(255),code);

CREATE TABLE radius (
  userid      TEXT NOT NULL,
  termname    TEXT,
  radinfo     TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
CREATE INDEX radius_userid ON radius (userid(255));

CREATE TABLE prod_radius (
  prodname    TEXT NOT NULL,
  radiusp     TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

-- Terminal servers and hunt groups.
CREATE TABLE terminal (
  termname    VARCHAR(750) NOT NULL PRIMARY KEY,
  termtype    TEXT NOT NULL DEFAULT 'manual',
  monitoring  integer NOT NULL DEFAULT 0,
  port        integer NOT NULL DEFAULT 23,
  mxlines     integer NOT NULL DEFAULT 1,
  missing     integer NOT NULL DEFAULT 300,
  probecode   TEXT,
  snmpcode    TEXT,
  hunt        TEXT
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

CREATE TABLE huntgroup (
  huntgrp     VARCHAR(750) NOT NULL PRIMARY KEY,
  huntlines   integer NOT NULL DEFAULT 0,
  slack       integer NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;
INSERT INTO huntgroup (huntgrp,huntlines,slack) VALUES ('Default',100,0);
